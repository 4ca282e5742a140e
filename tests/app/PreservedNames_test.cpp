#include "app/PreservedNames.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

TEST(PreservedNames, BlockHoldsEveryPairInOrder)
{
    EXPECT_EQ(app::PreservedNamesBlock({{"o17.pdf", "a.pdf"}, {"o17.xls", "b.xls"}}),
              "%*!Vendalorn_Env!*%;*PresNa*;o17.pdf=a.pdf;o17.xls=b.xls");
    EXPECT_EQ(app::PreservedNamesBlock({}), "");
}

// What the send side writes at the end of a body, the receive side cuts off
// again and reads back pair for pair, whatever line ends the body got on
// the way.
TEST(PreservedNames, RoundTrip)
{
    const std::vector<std::vector<stNamePair>> cases = {
        {{"report.pdf", "a1.pdf"}},
        {{"o17.pdf", "a.pdf"}, {"o17.xls", "b.xls"}, {"Jelentés 2026.csv", "c.csv"}},
        {{"no extension", "x"}},
    };
    for (const auto& pairs : cases) {
        for (const char* lineEnd : {"", "\r\n"}) {
            std::string body = "Hello\r\nsecond line\r\n" + app::PreservedNamesBlock(pairs) + lineEnd;
            EXPECT_EQ(app::TakePreservedNames(body), pairs) << body;
            EXPECT_EQ(body, "Hello\r\nsecond line\r\n");
        }
    }
}

TEST(PreservedNames, ReadingIsLenient)
{
    const struct {
        std::string body;
        std::vector<stNamePair> pairs;
        std::string rest;
    } cases[] = {
        {"no block here", {}, "no block here"},
        {"text%*!Vendalorn_Env!*%;", {}, "text"},
        {"%*!Vendalorn_Env!*%;skipped=1;*PresNa*;;a=b==c;bare", {{"a", "bc"}, {"bare", ""}}, ""},
        {"x%*!Vendalorn_Env!*%;*PresNa*;a=b%*!Vendalorn_Env!*%;*PresNa*;c=d",
         {{"a", "b%*!Vendalorn_Env!*%"}, {"c", "d"}},
         "x"},
    };
    for (const auto& c : cases) {
        std::string body = c.body;
        EXPECT_EQ(app::TakePreservedNames(body), c.pairs) << c.body;
        EXPECT_EQ(body, c.rest) << c.body;
    }
}

}  // namespace
