#pragma once

#include "platform/EventPump.h"

#include <QBuffer>
#include <QByteArray>

#include <memory>

// Takes the first "*.mid" member out of the ZIP archive at archivePath (8-bit text in the
// local file-name encoding) and hands it back as a new memory stream, positioned at its
// start. Runs on the caller's thread and blocks while the member is extracted; pump is run
// right before and right after that.
//
// Throws EFailureWithoutText when the archive does not open, holds no matching member, or
// the member does not extract completely; the caller supplies the text the user sees.
std::unique_ptr<QBuffer> extract(const QByteArray& archivePath, const EventPump& pump = {});
