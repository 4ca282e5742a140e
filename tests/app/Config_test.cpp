/*
 * Tests app::LoadSettings and app::SaveSchedule against settings files written with an IniCoder
 * using the app's key, followed by a zero byte. Each test gets a fixture that writes the file into
 * its own temporary directory. The parameterised suites append override lines to one complete
 * server text. They then check either the exception text for a missing section or key, or a
 * predicate on the loaded settings. The save tests decipher the written file to inspect its
 * upper-case names and CRLF line ends, then reload it and compare with what was saved.
 */
#include "app/Config.h"

#include "TempDir.h"
#include "qorvutils/IniHandlerEx.h"
#include "qorvutils/QorvExcept.h"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <iterator>
#include <string>

namespace {

using testsupport::TempDir;

// A complete server with one inbox and one outbox; rows below append lines
// that override single keys (a repeated section header merges its keys, and
// the later value wins).
const std::string kOneServer =
    "[ConnStart]\n"
    "AutoConn=True\n"
    "[System]\n"
    "ServerCount=1\n"
    "[Server1]\n"
    "Server=127.0.0.1\nLogin=agent\nPassword=secret\nSenderAddr=agent@localhost\n"
    "ForeignDirRoot=/var/foreign\nInBoxCount=1\nOutBoxCount=1\n"
    "[InBox_1_1]\n"
    "Dir=/var/in\nIdentPrefix=ID:\nIdentIniKey=\nIdentString=42\nSubjectFileExt=sub\nBodyFileExt=txt\n"
    "AttachmentCount=1\nAttachment1Name=*.csv\nAttachment1Ext=csv\n"
    "ProcessCount=1\nProcess1Name=/bin/true\nProcess1CallType=WaitForEnd\n"
    "[OutBox_1_1]\n"
    "Dir=/var/out\nTargetExt=csv\nTargetSrcIniKey=\nTarget=peer@localhost\n"
    "SubjectExt=\nSubjectSrcIniKey=\nSubject=ID:42\nSubjectSep=\nSubjectPrefix=\nSubjectIniKey=\n"
    "BodyExt=\nBodySrcIniKey=\nBody=hello\nBodySep=\nBodyPrefix=\nBodyIniKey=\n"
    "RenameCount=1\nRename1From=csv\nRename1ToOk=sent\nRename1ToErr=err\n"
    "OkMoveDirRoot=/var/sent\nErrMoveDirRoot=/var/failed\n";

class ConfigTest : public testing::Test {
protected:
    std::string Path() const { return (dir_ / "Vendalorn.ini").string(); }

    // The zero byte after the coded text is written as the file's last byte. The coded text itself
    // may also contain zero bytes, as the zero-byte test below shows.
    void WriteSettings(const std::string& plain) { dir_.Write("Vendalorn.ini", coder_.Encode(plain) + '\0'); }

    stSystem Load() { return app::LoadSettings(coder_, Path()); }

    // Reverses WriteSettings: StoredText takes the coded text from the raw file bytes, and the
    // coder deciphers it. A text that fails the coder's checks comes back as "".
    std::string DecodedFile() { return coder_.Decode(IniHandlerEx::StoredText(TempDir::Read(Path()), true)); }

    // The text of the exception LoadSettings raises, or "" when it loads.
    std::string LoadError()
    {
        // Only QorvExceptBase is caught, so any other exception type fails the test instead of
        // being read as an error text.
        try {
            Load();
        } catch (const QorvExceptBase& e) {
            return e.what();
        }
        return {};
    }

    // The test and the code under test use the same coder with app::kSettingsKey, so files written
    // here decipher in LoadSettings and SaveSchedule.
    TempDir dir_;
    IniCoder coder_{app::kSettingsKey};
};

TEST_F(ConfigTest, OnlyScheduleAndSystemGiveNoServersAndTheDefaults)
{
    // ServerCount=0 makes the Server1 section that follows irrelevant. The schedule keys left
    // unset come out as the defaults checked below.
    WriteSettings("[ConnStart]\nAutoConn=True\n[System]\nServerCount=0\n[Server1]\nServer=ignored\n");
    const stSystem system = Load();
    EXPECT_TRUE(system.AutoConn);
    EXPECT_FALSE(system.TimePoint);
    EXPECT_EQ(system.IDay, 0);
    EXPECT_EQ(system.IHour, 1);
    EXPECT_EQ(system.PMonthWeek, 1);
    EXPECT_EQ(system.PHour, 10);
    EXPECT_TRUE(system.Servers.empty());
}

TEST_F(ConfigTest, FullServerLoadsEveryList)
{
    WriteSettings(kOneServer);
    const stSystem system = Load();
    ASSERT_EQ(system.Servers.size(), 1u);
    const stServer& server = system.Servers[0];
    EXPECT_EQ(server.Server, "127.0.0.1");
    // kOneServer sets neither port, so 110 and 25 are the values the loader fills in.
    EXPECT_EQ(server.POP3Port, 110);
    EXPECT_EQ(server.SMTPPort, 25);
    ASSERT_EQ(server.InBoxes.size(), 1u);
    EXPECT_EQ(server.InBoxes[0].Attachments, (std::vector<stAttachment>{{"*.csv", "csv"}}));
    EXPECT_EQ(server.InBoxes[0].Processes, (std::vector<stProcess>{{"/bin/true", pcWaitForEnd}}));
    ASSERT_EQ(server.OutBoxes.size(), 1u);
    EXPECT_EQ(server.OutBoxes[0].Target, "peer@localhost");
    EXPECT_EQ(server.OutBoxes[0].Renames, (std::vector<stRename>{{"csv", "sent", "err"}}));
    // The outbox has no AttachmentCount, so its attachment list stays empty.
    EXPECT_TRUE(server.OutBoxes[0].Attachments.empty());
}

struct ErrorCase {
    const char* name;
    std::string extra;
    std::string error;
};

// Mixing the fixture into the parameterised test gives each row a fresh temporary directory and
// file.
class ConfigErrors : public ConfigTest, public testing::WithParamInterface<ErrorCase> {};

TEST_P(ConfigErrors, NameTheFirstMissingNameInUpperCase)
{
    // Each row raises a count beyond what kOneServer defines. The load therefore stops at the
    // first name looked up for the new item, which the message gives in upper case.
    WriteSettings(kOneServer + GetParam().extra);
    EXPECT_EQ(LoadError(), GetParam().error);
}

// For example, RenameCount=2 still finds Rename1, then fails on RENAME2FROM, the first key of the
// second rename. A repeated section header only adds or overrides keys.
INSTANTIATE_TEST_SUITE_P(
    Missing, ConfigErrors,
    testing::Values(ErrorCase{"SecondServerSection", "[System]\nServerCount=2\n", "A SERVER2 szekció nem található!"},
                    ErrorCase{"InboxSection", "[Server1]\nInBoxCount=2\n", "A INBOX_1_2 szekció nem található!"},
                    ErrorCase{"AttachmentEntry", "[OutBox_1_1]\nAttachmentCount=1\n",
                              "A ATTACHMENT1NAME kulcs nem található!"},
                    ErrorCase{"RenameEntry", "[OutBox_1_1]\nRenameCount=2\n", "A RENAME2FROM kulcs nem található!"}),
    [](const testing::TestParamInfo<ErrorCase>& row) { return row.param.name; });

TEST_F(ConfigTest, MissingRequiredKeyNamesTheKey)
{
    std::string text = kOneServer;
    // 12 is the length of "Login=agent\n", so exactly that line is removed.
    text.erase(text.find("Login=agent\n"), 12);
    WriteSettings(text);
    EXPECT_EQ(LoadError(), "A LOGIN kulcs nem található!");
}

TEST_F(ConfigTest, EmptyValueOfARequiredKeyIsAccepted)
{
    // The repeated [Server1] header overrides Password with an empty value, and a key with an
    // empty value still counts as present.
    WriteSettings(kOneServer + "[Server1]\nPassword=\n");
    EXPECT_EQ(Load().Servers.at(0).Password, "");
}

TEST_F(ConfigTest, MissingFileRaises550)
{
    // Nothing is written, so the file is absent and the message names its full path.
    EXPECT_EQ(LoadError(), "A " + Path() + " állomány nem található!");
}

TEST_F(ConfigTest, PlainFileReadsAsEmptySettings)
{
    // The plain text is not in coded form, so it loads like an empty file: no servers and AutoConn
    // false.
    dir_.Write("Vendalorn.ini", kOneServer);
    const stSystem system = Load();
    EXPECT_FALSE(system.AutoConn);
    EXPECT_TRUE(system.Servers.empty());
}

// ---- Parse kinds: one row per rule ------------------------------------------

struct ValueCase {
    const char* name;
    std::string extra;
    // The predicate the loaded settings must satisfy; the failure message prints the extra lines
    // of the row.
    std::function<bool(const stSystem&)> holds;
};

class ConfigValues : public ConfigTest, public testing::WithParamInterface<ValueCase> {};

TEST_P(ConfigValues, ParseAsTheKeyDemands)
{
    WriteSettings(kOneServer + GetParam().extra);
    EXPECT_TRUE(GetParam().holds(Load())) << GetParam().extra;
}

// These helpers use at(), so a row that leaves no first server, inbox or outbox throws and fails,
// instead of reading past the end.
const stServer& First(const stSystem& s)
{
    return s.Servers.at(0);
}
const stInBox& InBox(const stSystem& s)
{
    return First(s).InBoxes.at(0);
}
const stOutBox& OutBox(const stSystem& s)
{
    return First(s).OutBoxes.at(0);
}

// Worked values from the rows: IHour=70000 keeps 70000 - 65536 = 4464 in sixteen bits.
// "99999999999999" saturates at 2147483647. " 587x" reads the digits up to the x. Only the word
// true, in any case, sets a flag, so 1 and yes give false. Raw keys such as Login keep trailing
// blanks but drop leading ones. Enumeration words unknown to the loader give the first value, such
// as fhNone or ifSubject.
INSTANTIATE_TEST_SUITE_P(
    Kinds, ConfigValues,
    testing::Values(
        ValueCase{"TrueLowerCaseWithBlanks", "[ConnStart]\nAutoConn =   true  \n", [](auto& s) { return s.AutoConn; }},
        ValueCase{"OneIsFalse", "[ConnStart]\nAutoConn=1\n", [](auto& s) { return !s.AutoConn; }},
        ValueCase{"YesIsFalse", "[Server1]\nIMAP4=yes\n", [](auto& s) { return !First(s).IMAP4; }},
        ValueCase{"IntervalInAnyCase", "[ConnStart]\nTimeingType=  iNtErVaL \n", [](auto& s) { return !s.TimePoint; }},
        ValueCase{"OtherWordIsTimePoint", "[ConnStart]\nTimeingType=Daily\n", [](auto& s) { return s.TimePoint; }},
        ValueCase{"EmptyTimeingTypeIsTimePoint", "[ConnStart]\nTimeingType=\n", [](auto& s) { return s.TimePoint; }},
        ValueCase{"WeekIsZero", "[ConnStart]\nPMonthWeek=Week\n", [](auto& s) { return s.PMonthWeek == 0; }},
        ValueCase{"DayInLowerCase", "[ConnStart]\nPMonthWeek=day\n", [](auto& s) { return s.PMonthWeek == 1; }},
        ValueCase{"SixteenBitsKeepTheLowBits", "[ConnStart]\nIHour=70000\n", [](auto& s) { return s.IHour == 4464; }},
        ValueCase{"NegativeInASignedField", "[ConnStart]\nPDay=-1\n", [](auto& s) { return s.PDay == -1; }},
        ValueCase{"LettersAsAPortAreZero", "[Server1]\nPOP3Port=pop\n", [](auto& s) { return First(s).POP3Port == 0; }},
        ValueCase{"DigitsUpToTheFirstOther", "[Server1]\nSMTPPort= 587x\n",
                  [](auto& s) { return First(s).SMTPPort == 587; }},
        ValueCase{"HugeNumberSaturates", "[Server1]\nSMTPPort=99999999999999\n",
                  [](auto& s) { return First(s).SMTPPort == 2147483647; }},
        ValueCase{"RawKeepsTrailingBlanks", "[Server1]\nLogin=  agent  \n",
                  [](auto& s) { return First(s).Login == "agent  "; }},
        ValueCase{"TrimmedDropsThem", "[Server1]\nServer=  host  \n",
                  [](auto& s) { return First(s).Server == "host"; }},
        ValueCase{"SubjectIniKeyIsRaw", "[OutBox_1_1]\nSubjectIniKey=k  \n",
                  [](auto& s) { return OutBox(s).SubjectIniKey == "k  "; }},
        ValueCase{"BodyIniKeyIsTrimmed", "[OutBox_1_1]\nBodyIniKey=k  \n",
                  [](auto& s) { return OutBox(s).BodyIniKey == "k"; }},
        ValueCase{"ForeignMoveToInLowerCase", "[Server1]\nForeignHanding=moveto\n",
                  [](auto& s) { return First(s).ForeignHanding == fhMoveTo; }},
        ValueCase{"UnknownEnumerationWordIsZero", "[Server1]\nForeignHanding=Trash\n",
                  [](auto& s) { return First(s).ForeignHanding == fhNone; }},
        ValueCase{"IdentFromBody", "[InBox_1_1]\nIdentFrom=Body\n",
                  [](auto& s) { return InBox(s).IdentFrom == ifBody; }},
        ValueCase{"IdentFromUnknown", "[InBox_1_1]\nIdentFrom=Header\n",
                  [](auto& s) { return InBox(s).IdentFrom == ifSubject; }},
        ValueCase{"SourceIni", "[OutBox_1_1]\nTargetSource=INI\n",
                  [](auto& s) { return OutBox(s).TargetSource == srcIni; }},
        ValueCase{"SourceText", "[OutBox_1_1]\nTargetSource=Text\n",
                  [](auto& s) { return OutBox(s).TargetSource == srcText; }},
        ValueCase{"SourceXmlDbEnv", "[OutBox_1_1]\nBodySource=xml_db_env\n",
                  [](auto& s) { return OutBox(s).BodySource == srcXmlDbEnv; }},
        ValueCase{"CoderMime", "[OutBox_1_1]\nSubjectCoder=Mime\n",
                  [](auto& s) { return OutBox(s).SubjectCoder == cdMime; }},
        ValueCase{"DirTypeDay", "[OutBox_1_1]\nOkMoveDirType=DAY\n",
                  [](auto& s) { return OutBox(s).OkMoveDirType == dtDay; }},
        ValueCase{"CallTypeNoWait", "[InBox_1_1]\nProcess1CallType=nowait\n",
                  [](auto& s) { return InBox(s).Processes.at(0).CallType == pcNoWait; }},
        ValueCase{"NegativeCountIsEmpty", "[Server1]\nOutBoxCount=-3\n",
                  [](auto& s) { return First(s).OutBoxes.empty(); }},
        ValueCase{"NamesInAnyCase", "[inbox_1_1]\nDIR=/other\n", [](auto& s) { return InBox(s).Dir == "/other"; }}),
    [](const testing::TestParamInfo<ValueCase>& row) { return row.param.name; });

// ---- Writing the schedule -------------------------------------------------------

TEST_F(ConfigTest, SaveScheduleRewritesWithUpperCaseNamesAndKeepsTheRest)
{
    // The comment line is absent after the save because the file is rewritten from the loaded
    // names and values.
    WriteSettings("; a comment\n" + kOneServer);
    stSystem system = Load();
    system.AutoConn = false;
    system.TimePoint = true;
    system.IMin = 30;
    system.PMonthWeek = 0;
    system.PDay = 5;
    system.PHour = 23;
    app::SaveSchedule(system, coder_, Path());

    const std::string text = DecodedFile();
    EXPECT_EQ(text.find("comment"), std::string::npos);
    // The keys of CONNSTART come out in alphabetical order with CRLF line ends. A false flag is
    // written as False, PMonthWeek 0 as Week, and TimePoint true as TimePoint.
    EXPECT_NE(text.find("[CONNSTART]\r\nAUTOCONN=False\r\nIDAY=0\r\nIHOUR=1\r\nIMIN=30\r\nISEC=0\r\n"
                        "PDAY=5\r\nPHOUR=23\r\nPMIN=0\r\nPMONTHWEEK=Week\r\nPSEC=0\r\nTIMEINGTYPE=TimePoint\r\n"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("[SERVER1]\r\n"), std::string::npos);
    EXPECT_NE(text.find("LOGIN=agent\r\n"), std::string::npos);
    // Reloading must give exactly the changed settings, so every value written survives the round
    // trip.
    EXPECT_EQ(Load(), system);
}

TEST_F(ConfigTest, SaveScheduleKeepsSpacesThatRawValuesNeed)
{
    // Login is a raw key that loads as "agent  ", so the reloaded settings differ if the save
    // loses its trailing blanks.
    WriteSettings(kOneServer + "[Server1]\nLogin=agent  \n");
    const stSystem system = Load();
    app::SaveSchedule(system, coder_, Path());
    EXPECT_EQ(Load(), system);
}

TEST_F(ConfigTest, SaveScheduleLeavesAFileThatDoesNotDecipherAlone)
{
    dir_.Write("Vendalorn.ini", kOneServer);
    const stSystem system = Load();
    try {
        // The plain file does not decipher, so the save raises a file error; the check after the
        // catch shows the file is left byte for byte.
        app::SaveSchedule(system, coder_, Path());
        FAIL() << "no exception";
    } catch (const QorvFileExcept& e) {
        EXPECT_EQ(std::string(e.what()), "A " + Path() + " fájl írása sikertelen!");
    }
    EXPECT_EQ(TempDir::Read(Path()), kOneServer);
}

TEST_F(ConfigTest, SaveScheduleWritesIntoAnEmptyFile)
{
    // Unlike a plain file, an empty file is accepted as the target, and the schedule saved into it
    // loads back.
    dir_.Write("Vendalorn.ini", "");
    stSystem system;
    system.AutoConn = true;
    app::SaveSchedule(system, coder_, Path());
    EXPECT_TRUE(Load().AutoConn);
}

// A save whose enciphered form holds a zero byte before its terminator must
// load back in full; about one save in four hundred does.
TEST_F(ConfigTest, ScheduleWhoseCodedFileHoldsAZeroByteLoadsBack)
{
    WriteSettings(kOneServer);
    stSystem system = Load();
    app::SaveSchedule(system, coder_, Path());
    // Find, in memory, a number of seconds whose saved text enciphers with a zero byte.
    const std::string saved = DecodedFile();
    const std::string line = "ISEC=0\r\n";
    const auto at = saved.find(line);
    ASSERT_NE(at, std::string::npos);
    int seconds = 1;
    // Each try changes only the ISEC line of the saved text and enciphers the whole text again.
    // The loop stops at the first value whose coded form contains a zero byte, and the assertion
    // below fails the test if no value below 60000 does.
    for (; seconds < 60000; ++seconds) {
        std::string text = saved;
        text.replace(at, line.size(), "ISEC=" + std::to_string(seconds) + "\r\n");
        if (coder_.Encode(text).find('\0') != std::string::npos)
            break;
    }
    ASSERT_LT(seconds, 60000);

    // The cast cannot truncate, because the loop ended with seconds below 60000.
    system.ISec = static_cast<std::uint16_t>(seconds);
    app::SaveSchedule(system, coder_, Path());
    const std::string stored = TempDir::Read(Path());
    // The terminator is the last byte of the file, so a first zero byte at any other position lies
    // inside the coded text, which the load must read past.
    ASSERT_NE(stored.find('\0'), stored.size() - 1) << "the file holds no zero byte before its end";
    EXPECT_EQ(Load(), system);
}

TEST_F(ConfigTest, ExampleSettingsFileLoads)
{
    // The file is read in binary, so the example's bytes, line ends included, are enciphered
    // unchanged.
    std::ifstream in(std::string(TEST_SOURCE_DIR) + "/../../examples/Vendalorn.ini.example", std::ios::binary);
    ASSERT_TRUE(in);
    WriteSettings(std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()));
    const stSystem system = Load();
    EXPECT_TRUE(system.AutoConn);
    EXPECT_EQ(system.IMin, 15);
    ASSERT_EQ(system.Servers.size(), 1u);
    EXPECT_EQ(system.Servers[0].Server, "127.0.0.1");
    EXPECT_EQ(system.Servers[0].ForeignHanding, fhMoveTo);
    ASSERT_EQ(system.Servers[0].InBoxes.size(), 1u);
    EXPECT_EQ(system.Servers[0].InBoxes[0].Processes.at(0).CallType, pcNoWait);
    ASSERT_EQ(system.Servers[0].OutBoxes.size(), 1u);
    EXPECT_EQ(system.Servers[0].OutBoxes[0].Body, "The order file of shop 42 is attached.");
}

}  // namespace
