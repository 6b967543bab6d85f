// The top-level report layout: one cause, numbered causes, multi-line causes.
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

TEST(LossyDisplay, ReplacesMaximalInvalidSubparts)
{
    struct Case { std::string in, out; };
    const Case cases[] = {
        {"plain", "plain"},
        {"a\xff" "b", "a\xEF\xBF\xBD" "b"},
        {"\xE2\x82", "\xEF\xBF\xBD"},               // truncated 3-byte sequence: one U+FFFD
        {"\xE2\x82\xAC", "\xE2\x82\xAC"},           // euro sign kept
        {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // surrogate: each byte
        {"\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},   // overlong
    };
    for (const auto& c : cases)
        EXPECT_EQ(display_lossy(c.in), c.out) << c.in;
}

}  // namespace
}  // namespace ombre
