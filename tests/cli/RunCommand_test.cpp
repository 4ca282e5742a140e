/*
 * Tests the run command through RunAgent, with FakeWorkerFactory's scripted receive and send steps
 * standing in for server work, and through the full CLI against a closed port. It checks the
 * output and exit status of a --once cycle: 0 when clean, 3 for only warnings, 1 for any error,
 * and 2 for start-up failures and usage errors. It also checks the log and status files written
 * beside the settings, the status command reading them, and refusal while another agent holds the
 * folder lock. The settings file and the working directory must stay unchanged.
 */
#include "cli/RunCommand.h"

#include "app/CycleStatus.h"
#include "app/Json.h"
#include "app/RunLock.h"

#include "../app/FakeWorkers.h"
#include "../app/TestSettings.h"
#include "ClosedPort.h"
#include "RunCli.h"
#include "TempDir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <sstream>
#include <unistd.h>

namespace {

using apptest::FakeWorkerFactory;
using apptest::Step;
using testsupport::TempDir;

struct Result {
    int status;
    std::string out;
    std::string err;
};

// Calls RunAgent directly rather than through Dispatch so that the fake worker factory can be
// passed in; standard input is empty.
Result RunWith(FakeWorkerFactory& workers, const std::vector<std::string>& args)
{
    std::istringstream in;
    std::ostringstream out, err;
    const int status = cli::RunAgent({args, in, out, err}, workers);
    return {status, out.str(), err.str()};
}

// Names of the entries directly in the folder, used to show exactly what a run adds.
std::set<std::string> FilesIn(const TempDir& dir)
{
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir.Path()))
        names.insert(entry.path().filename().string());
    return names;
}

TEST(RunCommand, OnceWithoutErrorsExitsZeroAndWritesNothing)
{
    TempDir dir;
    // Two servers, mail1.example and mail2.example, as the summary line shows.
    apptest::WriteTestSettings(dir, 2);
    FakeWorkerFactory workers;
    const auto cwd = std::filesystem::current_path();

    const Result r = RunWith(workers, {"--once", "-C", dir.Path().string()});

    EXPECT_EQ(r.status, 0) << r.err;
    // The whole output is pinned: the same opening line before and after the cycle, and a summary
    // with eight zero counts for each server.
    EXPECT_EQ(r.out,
              "A kapcsolat felépítés kézi vezérlésű.\n"
              "A kapcsolat folyamatban van...\n"
              "A kapcsolat véget ért (rendben). mail1.example: 0 levél, 0 feldolgozva, 0 tárolva, "
              "0 idegen, 0 küldendő, 0 elküldve, 0 sikertelen, 0 hiba; mail2.example: 0 levél, "
              "0 feldolgozva, 0 tárolva, 0 idegen, 0 küldendő, 0 elküldve, 0 sikertelen, 0 hiba\n"
              "A kapcsolat felépítés kézi vezérlésű.\n");
    EXPECT_EQ(r.err, "");
    EXPECT_TRUE(workers.journal.Contains("R end"));
    EXPECT_TRUE(workers.journal.Contains("S end"));
    // Only the lock and the status file are added; the settings file is not rewritten.
    EXPECT_EQ(FilesIn(dir), (std::set<std::string>{"Vendalorn.ini", "Vendalorn.lock", "Vendalorn.status"}));
    // Working in the -C folder must leave the process's current directory as it was.
    EXPECT_EQ(std::filesystem::current_path(), cwd);
}

TEST(RunCommand, OnceWhoseCycleLoggedExitsOneAndPrintsTheStatus)
{
    TempDir dir;
    // An automatic schedule does not hold --once back.
    apptest::WriteTestSettings(dir, 1, "AutoConn=True\r\nIDay=3\r\n");
    FakeWorkerFactory workers;
    // The receive worker's only scripted step fails, which logs an error for mail1.example.
    workers.receive.steps = {Step::Fail};

    const Result r = RunWith(workers, {"-C", dir.Path().string(), "--once"});

    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_NE(r.out.find("\nR hiba mail1.example\n"), std::string::npos) << r.out;
    const std::string log = TempDir::Read(dir / "Vendalorn.Log");
    // The log file gets the same line after a bracketed prefix, ended with CRLF.
    EXPECT_NE(log.find("]   R hiba mail1.example\r\n"), std::string::npos) << log;
}

TEST(RunCommand, OnceExitStatusTellsErrorsFromOnlyWarnings)
{
    struct Row {
        const char* name;
        std::vector<Step> receive, send;
        int status;
    };
    // Warnings alone give 3; any error gives 1, whatever else was logged.
    const Row rows[] = {
        {"nothing logged", {Step::Finish}, {Step::Finish}, 0},
        {"only warnings", {Step::Warn}, {Step::Warn}, 3},
        {"a warning and an error", {Step::Warn}, {Step::Fail}, 1},
        {"an error", {Step::Fail}, {Step::Finish}, 1},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        TempDir dir;
        apptest::WriteTestSettings(dir, 1);
        FakeWorkerFactory workers;
        workers.receive.steps = row.receive;
        workers.send.steps = row.send;
        EXPECT_EQ(RunWith(workers, {"--once", "-C", dir.Path().string()}).status, row.status);
    }
}

TEST(RunCommand, StatusFileAndStatusCommandAfterAGoodAndAFailedCycle)
{
    TempDir dir;
    apptest::WriteTestSettings(dir, 2);
    auto status = testsupport::RunCli({"status", "-C", dir.Path().string()});
    EXPECT_EQ(status.status, 0);
    // Before any cycle, the status command exits 0 with its fixed two-line text.
    EXPECT_EQ(status.out, "Nem fut agent.\nMég nem ért véget kapcsolat.\n");

    FakeWorkerFactory good;
    ASSERT_EQ(RunWith(good, {"--once", "-C", dir.Path().string()}).status, 0);
    auto cycle = app::ReadStatusFile(dir.Path().string());
    ASSERT_TRUE(cycle);
    EXPECT_EQ(cycle->result, "ok");
    EXPECT_EQ(cycle->errors, 0);
    EXPECT_EQ(cycle->servers.size(), 2u);
    EXPECT_FALSE(cycle->start.empty());
    EXPECT_FALSE(cycle->end.empty());
    status = testsupport::RunCli({"status", "-C", dir.Path().string()});
    EXPECT_EQ(status.status, 0);
    EXPECT_NE(status.out.find("eredménye: ok"), std::string::npos) << status.out;

    FakeWorkerFactory failing;
    // With Finish then Fail, only the second server's send reports an error, as the per-server
    // counts below show.
    failing.send.steps = {Step::Finish, Step::Fail};
    ASSERT_EQ(RunWith(failing, {"--once", "-C", dir.Path().string()}).status, 1);
    cycle = app::ReadStatusFile(dir.Path().string());
    ASSERT_TRUE(cycle);
    EXPECT_EQ(cycle->result, "errors");
    EXPECT_EQ(cycle->errors, 1);
    ASSERT_EQ(cycle->servers.size(), 2u);
    EXPECT_EQ(cycle->servers[0].errors, 0);
    EXPECT_EQ(cycle->servers[1].errors, 1);
    // lastError puts the server section and its host before the logged message.
    EXPECT_EQ(cycle->lastError, "Server2 (mail2.example): S hiba mail2.example");
    status = testsupport::RunCli({"status", "--json", "-C", dir.Path().string()});
    // After a cycle with errors the status command exits 1.
    EXPECT_EQ(status.status, 1);
    const auto json = app::ParseJson(status.out);
    ASSERT_TRUE(json) << status.out;
    EXPECT_FALSE((*json)["running"].boolean);
    EXPECT_EQ((*json)["lastCycle"]["result"].text, "errors");
    EXPECT_EQ((*json)["lastCycle"]["servers"].items.at(1)["errors"].number, 1);
}

TEST(RunCommand, OnceAgainstAClosedPortLogsTheSocketErrorAndExitsOne)
{
    // An outbox, so that the send side has something to do and connects.
    TempDir dir;
    apptest::WriteTestSettings(
        dir, 1, "AutoConn=False\r\n", testsupport::ClosedLocalPort(), "127.0.0.1",
        "[Server1]\r\nOutBoxCount=1\r\n[OutBox_1_1]\r\nDir=" + (dir / "out").string() +
            "\r\nTargetExt=txt\r\nTargetSrcIniKey=\r\nTarget=peer@localhost\r\nSubjectExt=\r\n"
            "SubjectSrcIniKey=\r\nSubject=s\r\nSubjectSep=\r\nSubjectPrefix=\r\nSubjectIniKey=\r\nBodyExt=\r\n"
            "BodySrcIniKey=\r\nBody=b\r\nBodySep=\r\nBodyPrefix=\r\nBodyIniKey=\r\nOkMoveDirRoot=\r\n"
            "ErrMoveDirRoot=\r\n");
    // Kept to show that the run does not rewrite the settings file.
    const std::string settings = TempDir::Read(dir / "Vendalorn.ini");

    // Runs through the full CLI with the real workers, so the socket error comes from an actual
    // refused connection.
    const auto r = testsupport::RunCli({"run", "--once", "-C", dir.Path().string()});

    EXPECT_EQ(r.status, 1) << r.err;
    const std::string log = TempDir::Read(dir / "Vendalorn.Log");
    EXPECT_NE(log.find("]   Socket error: cannot connect to 127.0.0.1:"), std::string::npos) << log;
    EXPECT_NE(log.find("(Connection refused)\r\n"), std::string::npos) << log;
    // The journal gets the log's error with its server beside it.
    EXPECT_NE(r.out.find("\nServer1 (127.0.0.1): Socket error: cannot connect to 127.0.0.1:"), std::string::npos)
        << r.out;
    // Unlike the clean run, a log file is added, because this cycle logged an error.
    EXPECT_EQ(FilesIn(dir),
              (std::set<std::string>{"Vendalorn.Log", "Vendalorn.ini", "Vendalorn.lock", "Vendalorn.status"}));
    EXPECT_EQ(TempDir::Read(dir / "Vendalorn.ini"), settings);
}

TEST(RunCommand, StartUpFailurePrintsTheWholeErrorAndExitsTwo)
{
    struct Case {
        const char* name;
        bool writeSettings;
        const char* expected;
    };
    const Case cases[] = {
        {"server section missing", true, "A SERVER2 szekció nem található!"},
        {"settings file missing", false, "A ./Vendalorn.ini állomány nem található!"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        if (c.writeSettings) {
            // Two servers claimed, one there.
            IniCoder coder(app::kSettingsKey);
            // Enciphered like a real settings file and closed by a zero byte. ServerCount is 2 but
            // only [Server1] exists, so start-up fails before any cycle.
            dir.Write("Vendalorn.ini", coder.Encode("[System]\r\nServerCount=2\r\n[Server1]\r\nServer=a\r\nLogin=a\r\n"
                                                    "Password=a\r\nSenderAddr=a\r\nForeignDirRoot=\r\n") +
                                           '\0');
        }
        FakeWorkerFactory workers;

        const Result r = RunWith(workers, {"--once", "-C", dir.Path().string()});

        EXPECT_EQ(r.status, 2);
        EXPECT_NE(r.err.find(c.expected), std::string::npos) << r.err;
        // No cycle is started and no log file is created when start-up fails.
        EXPECT_EQ(workers.cycles, 0);
        EXPECT_FALSE(std::filesystem::exists(dir / "Vendalorn.Log"));
    }
}

TEST(RunCommand, SecondAgentInTheSameFolderIsRefused)
{
    TempDir dir;
    apptest::WriteTestSettings(dir, 1);
    // Holds the folder's lock, as a running agent would, for the rest of the test.
    app::RunLock running(dir.Path().string());
    ASSERT_TRUE(running.Held());
    FakeWorkerFactory workers;

    const Result r = RunWith(workers, {"--once", "-C", dir.Path().string()});

    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("another agent is already running in " + dir.Path().string()), std::string::npos) << r.err;
    EXPECT_EQ(workers.cycles, 0);
}

TEST(RunCommand, UsageErrorsAndHelp)
{
    TempDir dir;
    FakeWorkerFactory workers;
    const std::string missing = (dir / "missing").string();
    struct Case {
        std::vector<std::string> args;
        int status;
        const char* inErr;
    };
    // -C with no folder after it is an unexpected argument, and a folder that does not exist
    // cannot be worked in; both give 2.
    const Case cases[] = {
        {{"--twice"}, 2, "unexpected argument '--twice'"},
        {{"-C"}, 2, "unexpected argument '-C'"},
        {{"-C", missing}, 2, "cannot work in"},
    };
    for (const Case& c : cases) {
        const Result r = RunWith(workers, c.args);
        EXPECT_EQ(r.status, c.status) << c.args.front();
        EXPECT_NE(r.err.find(c.inErr), std::string::npos) << r.err;
    }
    const auto help = testsupport::RunCli({"run", "--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_NE(help.out.find("Usage: vendalorn-cli run [--once | --now] [--trace] [-C DIR]"), std::string::npos);
    EXPECT_NE(help.out.find("3 the cycle of --once logged only warnings"), std::string::npos);
    // --once and --now together are a usage error.
    EXPECT_EQ(RunWith(workers, {"--once", "--now"}).status, 2);
}

}  // namespace
