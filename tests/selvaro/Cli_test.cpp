// selvaro-cli, run as an administrator runs it: a separate program that finds
// the library beside itself.
#include <sys/wait.h>

#include <cstdio>

#include "SelvaroHarness.h"

namespace {

using selvarotest::SelvaroTest;

// One CLI invocation: status is the exit code, or -1 when the program did not exit normally (for
// example, it was killed by a signal), which no test expects; output holds only standard output.
struct CliRun {
    int status;
    std::string output;
};

// Wraps a word in single quotes for the shell. Each embedded quote closes the quoting, adds an
// escaped quote and reopens it, so it's becomes 'it'\''s'.
std::string Quoted(const std::string& word)
{
    std::string quoted = "'";
    for (const char c : word)
        quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

class SelvaroCli : public SelvaroTest {
protected:
    void SetUp() override
    {
        // TheLibraryCanBeNamed sets this variable in the shared test process, so it is cleared
        // here and the CLI falls back to finding the library beside itself.
        unsetenv("SELVARO_LIBRARY");
        InstallQvdbsrv();
        // Port 5432 and the main service's user admin are the values
        // ShowsTheServerAndItsParameters expects to read back.
        WriteXml("<serverparams><qorvsrv port=\"5432\"/><databases><main user=\"admin\"/></databases></serverparams>");
    }

    static CliRun Run(const std::vector<std::string>& words)
    {
        std::string command = Quoted(SELVARO_CLI_FILE);
        for (const std::string& word : words)
            command += " " + Quoted(word);
        // Standard error is dropped, so the expected texts cover standard output only.
        std::FILE* pipe = popen((command + " 2>/dev/null").c_str(), "r");
        if (pipe == nullptr)
            throw std::runtime_error("popen failed");
        CliRun run{0, {}};
        char chunk[512];
        // Everything is read to end of file before pclose waits for the child, so a child with
        // more output than the pipe holds cannot block.
        for (std::size_t got; (got = std::fread(chunk, 1, sizeof chunk, pipe)) > 0;)
            run.output.append(chunk, got);
        const int status = pclose(pipe);
        run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        return run;
    }
};

TEST_F(SelvaroCli, ShowsTheServerAndItsParameters)
{
    // All commands run in one invocation. Each prints its name, code and message, and any value it
    // returns follows on a line indented by two spaces.
    const CliRun run = Run({"scan", "type", "path", "is-xml", "read-srv", "Port", "read-svc", "MAIN", "user"});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.output,
              "scan: 0 A művelet nem okozott hibát.\n"
              "type: 2 qvdbsrv\n"
              "path: 0 A művelet nem okozott hibát.\n"
              "  " +
                  Server() +
                  "\n"
                  "is-xml: 1 qorvsrv.xml\n"
                  "read-srv Port: 0 A művelet nem okozott hibát.\n"
                  "  5432\n"
                  "read-svc MAIN user: 0 A művelet nem okozott hibát.\n"
                  "  admin\n");
}

TEST_F(SelvaroCli, CommandsShareOneLoad)
{
    // force-reg switches this run to the registry even though qvdbsrv is installed, and the read
    // in mixed case sees the write. The registry file holds db2 and its NUL, which makes four
    // bytes.
    const CliRun run = Run({"force-reg", "write-svc", "Reports", "Host", "db2", "read-svc", "reports", "host"});
    EXPECT_EQ(run.status, 0);
    EXPECT_NE(run.output.find("read-svc reports host: 0 A művelet nem okozott hibát.\n  db2\n"), std::string::npos)
        << run.output;
    EXPECT_EQ(RegistryValue("SOFTWARE/QVDBSERVICES/reports/host"), std::string("db2", 4));
}

TEST_F(SelvaroCli, AFailedCommandSetsTheExitStatus)
{
    // The error command still runs after read-srv fails with 5, and the run then exits with 1.
    const CliRun run = Run({"read-srv", "absent", "error", "9"});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.output,
              "read-srv absent: 5 Fájl olvasási hiba!\n"
              "error 9: A gépen több szerver is található!\n");
}

TEST_F(SelvaroCli, AMistakeInTheCommandLineRunsNothing)
{
    // The XML is taken before the runs so the final comparison proves none of the malformed lines
    // executed any command.
    const std::string before = ReadXml();
    // An extra word, a missing value, a non-numeric code and an empty command line each exit with
    // 2.
    EXPECT_EQ(Run({"write-srv", "port", "1", "bogus"}).status, 2);
    EXPECT_EQ(Run({"write-srv", "port"}).status, 2);
    EXPECT_EQ(Run({"error", "nine"}).status, 2);
    EXPECT_EQ(Run({}).status, 2);
    EXPECT_EQ(ReadXml(), before);
    EXPECT_EQ(Run({"--help"}).status, 0);
}

TEST_F(SelvaroCli, TheLibraryCanBeNamed)
{
    EXPECT_EQ(Run({"--library", SELVARO_LIBRARY_FILE, "type"}).output, "type: 2 qvdbsrv\n");
    // A library path that does not exist fails with 2, whether it is given by --library or by
    // SELVARO_LIBRARY.
    EXPECT_EQ(Run({"--library", (temp_ / "none.so").string(), "type"}).status, 2);
    setenv("SELVARO_LIBRARY", (temp_ / "none.so").c_str(), 1);
    EXPECT_EQ(Run({"type"}).status, 2);
}

}  // namespace
