// The top-level report layout (one cause, numbered causes, multi-line
// causes) and the two displays of bytes as text.
#include <gtest/gtest.h>

#include "common/error.h"
#include "common/text.h"

namespace ombre {
namespace {

TEST(ErrorReport, MessageOnly)
{
    EXPECT_EQ(ErrorChain::message("boom").render_report(), "Error: boom\n");
}

TEST(ErrorReport, OneCauseIsIndentedFourSpaces)
{
    auto e = ErrorChain::os(2).context("open out.exe");
    EXPECT_EQ(e.render_report(),
              "Error: open out.exe\n\nCaused by:\n    No such file or directory (os error 2)\n");
}

TEST(ErrorReport, MultiLineCauseIndents)
{
    auto one = ErrorChain::message("a\nb\n\nc").context("ctx");
    EXPECT_EQ(one.render_report(), "Error: ctx\n\nCaused by:\n    a\n    b\n    \n    c\n");
    auto two = std::move(one).context("outer");
    EXPECT_EQ(two.render_report(),
              "Error: outer\n\nCaused by:\n    0: ctx\n    1: a\n       b\n       \n       c\n");
}

// A host file name is chosen by whoever made the file: a newline or ESC in
// it must not start a forged line or steer the terminal, while names in any
// script read as typed.
TEST(HostPathDisplay, EscapesControlsAndInvalidBytesKeepsPrintableUtf8)
{
    struct Case {
        std::string in, out;
    };
    const Case cases[] = {
        {"plain", "plain"},
        {"a\xff"
         "b",
         "a\\xffb"},
        {"\xE2\x82", "\\xe2\\x82"},  // truncated 3-byte sequence, each byte
        {"\xE2\x82"
         "A",
         "\\xe2\\x82A"},                                   // the next character after it is kept
        {"\xE2\x82\xAC", "\xE2\x82\xAC"},                  // euro sign kept
        {"R\xC3\xA9sum\xC3\xA9", "R\xC3\xA9sum\xC3\xA9"},  // accented letters kept
        {"\xEF\xBF\xBD", "\xEF\xBF\xBD"},                  // a real U+FFFD is a character
        {"\xED\xA0\x80", "\\xed\\xa0\\x80"},               // surrogate
        {"\xC0\xAF", "\\xc0\\xaf"},                        // overlong
        {"x\nError: forged\x1b[2J", "x\\x0aError: forged\\x1b[2J"},
        {std::string("nul\0tab\tdel\x7f", 12), "nul\\x00tab\\x09del\\x7f"},
        {"csi\xC2\x9B"
         "31m",
         "csi\\xc2\\x9b31m"},              // C1 control U+009B
        {"nbsp\xC2\xA0", "nbsp\xC2\xA0"},  // U+00A0 is printable
        {"back\\slash", "back\\slash"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(display_host_text(c.in), c.out) << c.in;
}

// Archive-sourced text: nothing outside printable ASCII reaches a terminal,
// not even a valid UTF-8 character.
TEST(EscapedDisplay, EscapesEveryByteOutsidePrintableAscii)
{
    struct Case {
        std::string in, out;
    };
    const Case cases[] = {
        {"README.TXT", "README.TXT"},
        {" !~", " !~"},
        {"A\x1b[2JB", "A\\x1b[2JB"},                 // clear screen
        {"\x1b]0;owned\x07", "\\x1b]0;owned\\x07"},  // window title
        {std::string("A\0B", 3), "A\\x00B"},
        {"\x1f\x7f\x80\xff", "\\x1f\\x7f\\x80\\xff"},
        {"\xE2\x82\xAC", "\\xe2\\x82\\xac"},
        {"", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(display_escaped(c.in), c.out) << c.out;
}

}  // namespace
}  // namespace ombre
