#pragma once

#include <QString>
#include <QStringView>

// Text that a server sent, made fit to be shown in a message box or printed to a terminal.
namespace ServerText {

// The text without control characters (C0, DEL, C1) and bidirectional formatting
// characters (embeddings, overrides, isolates, marks): a server could otherwise rewrite
// a terminal with escape sequences or reorder what the reader sees. A run of line breaks
// (CR, LF, line and paragraph separators) between two pieces of text becomes one space
// and goes at either end; a tab becomes a space. Everything else stays as it is.
QString printable(QStringView text);

}  // namespace ServerText
