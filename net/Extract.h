#pragma once

#include <QBuffer>
#include <QByteArray>

#include <memory>

// Takes the first "*.mid" member out of the ZIP archive at archivePath (8-bit text in the
// local file-name encoding) and hands it back as a new memory stream, positioned at its
// start. Runs on the main thread and lets pending events be processed right before and
// right after the member is extracted.
//
// Throws EFailureWithoutText when the archive does not open, holds no matching member, or
// the member does not extract completely; the caller supplies the text the user sees.
std::unique_ptr<QBuffer> extract(const QByteArray& archivePath);
