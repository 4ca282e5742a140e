/*
 * Tests the status file a cycle leaves behind: a whole round trip through WriteStatusFile and
 * ReadStatusFile in a folder, damaged contents reading as no status, the error for a folder that
 * cannot be written, the one-line summary, and turning a stored status back into a cycle outcome.
 * Every test starts from one sample status with two servers, the second of which has errors.
 */
#include "app/CycleStatus.h"

#include "TempDir.h"
#include "app/Json.h"
#include "platform/PlatformError.h"

#include <gtest/gtest.h>

namespace {

using testsupport::TempDir;

app::CycleStatus Sample()
{
    app::CycleStatus status;
    status.start = "2026-12-13 10:00:00";
    status.end = "2026-12-13 10:00:05";
    status.result = "errors";
    status.errors = 2;
    status.warnings = 1;
    // Quotes, a backslash, a line end, a control byte and UTF-8 must survive.
    status.lastError = "Server2 (m\"x\\y): Sikertelen kapcsolódás.\r\n\x01 vége";
    status.servers = {{"mail1.example", 3, 3, 2, 1, 2, 2, 0, 0, ""},
                      {"mail2.example", 0, 0, 0, 0, 1, 0, 1, 2, "Sikertelen \"SMTP\" kapcsolódás."}};
    return status;
}

TEST(CycleStatus, WrittenStatusReadsBackWholeAndLeavesNoTemporaryFile)
{
    TempDir dir;
    // Before anything is written, reading gives an empty result.
    EXPECT_FALSE(app::ReadStatusFile(dir.Path().string()));
    app::WriteStatusFile(dir.Path().string(), Sample());
    EXPECT_EQ(app::ReadStatusFile(dir.Path().string()), Sample());
    app::CycleStatus next = Sample();
    next.result = "ok";
    next.servers.pop_back();
    app::WriteStatusFile(dir.Path().string(), next);
    EXPECT_EQ(app::ReadStatusFile(dir.Path().string()), next);
    // The second write replaced the first, and only the status file is left in the folder.
    EXPECT_EQ(TempDir::FilesBelow(dir.Path()), std::vector<std::string>{"Vendalorn.status"});
}

TEST(CycleStatus, DamagedFileReadsAsNoStatus)
{
    TempDir dir;
    const std::string whole = app::StatusJson(Sample());
    // Five damaged texts: empty, half of a valid text, an array, an object with text after it, and
    // 40 open brackets. Each must read as no status.
    for (const std::string& text : {std::string(), whole.substr(0, whole.size() / 2), std::string("[1,2]"),
                                    std::string("{\"start\":\"x\"} trailing"), std::string(40, '[')}) {
        SCOPED_TRACE(text);
        dir.Write("Vendalorn.status", text);
        EXPECT_FALSE(app::ReadStatusFile(dir.Path().string()));
    }
}

TEST(CycleStatus, UnwritableFolderIsAnErrorWithTheFileName)
{
    TempDir dir;
    dir.Write("a-file", "");
    try {
        // The folder path is a regular file, so nothing can be written below it.
        app::WriteStatusFile((dir / "a-file").string(), Sample());
        ADD_FAILURE() << "no error";
    } catch (const platform::Error& e) {
        EXPECT_NE(e.Message().find("Vendalorn.status"), std::string::npos) << e.Message();
    }
}

TEST(CycleStatus, SummaryLineNamesEachServerAndTheResult)
{
    // One clause per server, joined by "; ", with its numbers in the order the sample's
    // ServerStatus rows give them.
    EXPECT_EQ(app::SummaryLine(Sample()),
              "A kapcsolat véget ért (hibával). mail1.example: 3 levél, 3 feldolgozva, 2 tárolva, 1 idegen, "
              "2 küldendő, 2 elküldve, 0 sikertelen, 0 hiba; mail2.example: 0 levél, 0 feldolgozva, 0 tárolva, "
              "0 idegen, 1 küldendő, 0 elküldve, 1 sikertelen, 2 hiba");
}

}  // namespace

TEST(CycleStatus, OutcomeOfAnEarlierRunMarksServersWithErrorsAsFailed)
{
    // End is parsed from "2026-12-13 10:00:05" into its six fields.
    const std::optional<app::CycleOutcome> outcome = app::OutcomeOf(Sample());
    ASSERT_TRUE(outcome);
    EXPECT_EQ(outcome->End.Year, 2026);
    EXPECT_EQ(outcome->End.Month, 12);
    EXPECT_EQ(outcome->End.Day, 13);
    EXPECT_EQ(outcome->End.Hour, 10);
    EXPECT_EQ(outcome->End.Minute, 0);
    EXPECT_EQ(outcome->End.Second, 5);
    ASSERT_EQ(outcome->Servers.size(), 2u);
    EXPECT_EQ(outcome->Servers[0].Name, "mail1.example");
    EXPECT_EQ(outcome->Servers[0].Error, "");
    EXPECT_EQ(outcome->Servers[1].Error, "Sikertelen \"SMTP\" kapcsolódás.");
    // Only mail2 has an error text, so one server counts as failed.
    EXPECT_EQ(outcome->FailedServers(), 1);

    // A file without the server's own last error gives the cycle's.
    app::CycleStatus older = Sample();
    older.servers[1].lastError.clear();
    EXPECT_EQ(app::OutcomeOf(older)->Servers[1].Error, Sample().lastError);
}

TEST(CycleStatus, OutcomeOfAStatusWithAnUnreadableEndIsNothing)
{
    // A missing end, a date without a time, trailing characters and a word that is not a date all
    // give no outcome.
    for (const char* end : {"", "2026-12-13", "2026-12-13 10:00:05x", "tegnap"}) {
        app::CycleStatus status = Sample();
        status.end = end;
        EXPECT_FALSE(app::OutcomeOf(status)) << end;
    }
}
