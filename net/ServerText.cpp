/*
 * Filters server text character by character into one line fit for display.
 */
#include "ServerText.h"

namespace {

bool isLineBreak(char16_t c)
{
    return c == u'\r' || c == u'\n' || c == u'\u2028' || c == u'\u2029';
}

bool isBidiFormatting(char16_t c)
{
    return c == u'\u061C' || c == u'\u200E' || c == u'\u200F' || (c >= u'\u202A' && c <= u'\u202E')
           || (c >= u'\u2066' && c <= u'\u2069');
}

bool isControl(char16_t c)
{
    return c < 0x20 || (c >= 0x7F && c <= 0x9F);
}

}  // namespace

QString ServerText::printable(QStringView text)
{
    QString out;
    out.reserve(text.size());
    // A pending break becomes one space only before the next kept character and only after earlier
    // output, so "\r\nA\r\n\r\nB\n" becomes "A B".
    bool lineBreak = false;
    for (QChar qc : text) {
        const char16_t c = qc.unicode();
        if (isLineBreak(c)) {
            lineBreak = true;
            continue;
        }
        // Checked before isControl, which would otherwise drop the tab.
        if (c == u'\t')
            qc = QLatin1Char(' ');
        else if (isControl(c) || isBidiFormatting(c))
            continue;
        if (lineBreak && !out.isEmpty())
            out += QLatin1Char(' ');
        lineBreak = false;
        out += qc;
    }
    return out;
}
