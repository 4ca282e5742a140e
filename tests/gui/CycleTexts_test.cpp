// The line about the last cycle and the notices about servers that start to
// fail or recover: only a change gives a notice.

#include "gui/CycleTexts.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

TEST(CycleTextsTest, TheLastCycleLineSaysWhenAndHowManyServersFailed)
{
    // The time is given as year, month, day, hour, minute, second and printed zero-padded; with 0
    // failed servers the line uses its closing wording, and with 2 it states the count.
    EXPECT_EQ(gui::LastCycleText({2026, 3, 5, 7, 8, 9}, 0).toStdString(),
              "Az utolsó kapcsolat vége: 2026.03.05 07:08:09, rendben.");
    EXPECT_EQ(gui::LastCycleText({2026, 12, 13, 23, 59, 0}, 2).toStdString(),
              "Az utolsó kapcsolat vége: 2026.12.13 23:59:00, 2 szerver sikertelen.");
    EXPECT_EQ(gui::NoCycleYetText().toStdString(), "Még nem volt kapcsolat.");
}

// failedBefore holds each server's state in the previous cycle and is empty on the first cycle; an
// empty error string means the server succeeded in this cycle.
struct NoticeCase {
    const char* name;
    std::vector<bool> failedBefore;
    std::vector<std::string> errors;  // this cycle's, per server
    std::vector<std::string> notices;
};

class ServerNoticesTest : public ::testing::TestWithParam<NoticeCase> {};

TEST_P(ServerNoticesTest, OnlyAChangeIsTold)
{
    const NoticeCase& c = GetParam();
    app::CycleOutcome outcome;
    // Server i is named mail<i+1>.example, matching the 1-based numbers in the notices.
    for (std::size_t i = 0; i < c.errors.size(); ++i)
        outcome.Servers.push_back({"mail" + std::to_string(i + 1) + ".example", c.errors[i]});
    std::vector<std::string> notices;
    for (const gui::ServerNotice& notice : gui::ServerNotices(c.failedBefore, outcome)) {
        // A notice is flagged as failing exactly when its text contains "sikertelen", so recovery
        // notices carry false.
        EXPECT_EQ(notice.failing, notice.text.contains(QStringLiteral("sikertelen")));
        notices.push_back(notice.text.toStdString());
    }
    EXPECT_EQ(notices, c.notices);
}

// No notice for a first cycle without failures or for a server that keeps failing. A new failure
// gives its 1-based number, host and error. The error "100%1 hiba" must appear unchanged, not read
// as a placeholder, and notices keep server order.
INSTANTIATE_TEST_SUITE_P(
    Cycles, ServerNoticesTest,
    ::testing::Values(NoticeCase{"FirstCycleWell", {}, {"", ""}, {}},
                      NoticeCase{
                          "FirstCycleFails",
                          {},
                          {"", "Sikertelen POP3 bejelentkezés."},
                          {"A(z) 2. szerver (mail2.example) kapcsolata sikertelen: Sikertelen POP3 bejelentkezés."}},
                      NoticeCase{"StillFailing", {true, false}, {"Sikertelen POP3 bejelentkezés.", ""}, {}},
                      NoticeCase{"OneRecoversAnotherStartsToFail",
                                 {true, false, false},
                                 {"", "100%1 hiba", ""},
                                 {"A(z) 1. szerver (mail1.example) kapcsolata ismét rendben.",
                                  "A(z) 2. szerver (mail2.example) kapcsolata sikertelen: 100%1 hiba"}}),
    [](const auto& row) { return std::string(row.param.name); });

}  // namespace
