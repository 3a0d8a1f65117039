#include "net/ServerText.h"

#include <gtest/gtest.h>

#include <string_view>

using namespace std::string_view_literals;

// What a server's text keeps and loses before it is shown or printed.
TEST(ServerText, PrintableRemovesControlAndBidiCharacters)
{
    struct Case {
        const char* name;
        std::u16string_view text;
        std::u16string_view expected;
    } cases[] = {
        {"Japanese and blanks stay", u"ただいま 混雑しています。　しばらくお待ちください"sv,
         u"ただいま 混雑しています。　しばらくお待ちください"sv},
        {"escape sequences lose their escape", u"\u001b[2J\u001b]0;title\u0007OK"sv, u"[2J]0;titleOK"sv},
        {"NUL, BEL, DEL and C1 controls", u"a\u0000b\u0007c\u007fd\u0085e\u009bf"sv, u"abcdef"sv},
        {"bidirectional overrides, isolates and marks", u"\u202Eevil\u202C \u2066x\u2069\u200F\u061C\u200Ey"sv,
         u"evil xy"sv},
        {"a line break becomes one space", u"one\r\ntwo\nthree\rfour"sv, u"one two three four"sv},
        {"a run of line breaks becomes one space", u"one\r\n\r\n\u2028two"sv, u"one two"sv},
        {"line breaks at either end go", u"\r\n text \r\n"sv, u" text "sv},
        {"a tab becomes a space", u"a\tb"sv, u"a b"sv},
        {"nothing but controls leaves nothing", u"\r\n\u001b\u0007"sv, u""sv},
        {"characters beyond the basic plane stay", u"\U0001F3B5♪"sv, u"\U0001F3B5♪"sv},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ServerText::printable(c.text), QStringView(c.expected).toString());
    }
}
