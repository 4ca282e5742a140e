/*
 * Tests IniHandlerEx: its line-parsing rules one case per row, and the option flags for names,
 * missing entries, missing files and folders, and file syncing. They also cover the saved layout
 * written through a temporary file, and enciphered storage through IniCoder or xTextCoder. Each
 * test writes input into a fresh TempDir and builds a handler, which loads the file in its
 * constructor. It then compares GetList, GetValue or the raw bytes from TempDir::Read. Saved text
 * uses CRLF line ends.
 */
#include "qorvutils/IniHandlerEx.h"

#include "TempDir.h"
#include "qorvutils/QorvExcept.h"
#include "textcoders/IniCoder.h"
#include "textcoders/xTextCoder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <sys/stat.h>

namespace {

using testsupport::TempDir;

// Every saved file ends with one NUL byte.
std::string Saved(const std::string& text)
{
    return text + '\0';
}

// ---- Parsing, one row per rule -------------------------------------------

struct ParseCase {
    // name becomes the generated test's suffix through the lambda passed to
    // INSTANTIATE_TEST_SUITE_P.
    const char* name;
    std::string text;
    // Expected map from section name to key to value, compared with the handler's whole list.
    IniListType expected;
};

class IniParse : public testing::TestWithParam<ParseCase> {};

TEST_P(IniParse, ReadsTheList)
{
    TempDir dir;
    const auto file = dir.Write("settings.ini", GetParam().text);
    // No options, no coder and plain storage, so the file is parsed as given.
    IniHandlerEx handler(file.string(), {}, nullptr, false);
    EXPECT_EQ(handler.GetList(), GetParam().expected);
}

// 2500 characters, well past the line length at which parsing stops.
const std::string kLongValue(2500, 'x');

// A bracketed name anywhere on a line starts a section, even inside a value, and a section with no
// keys is dropped. Keys before the first header go under "". Past a length limit a line is cut and
// reading ends. "k=" plus 1996 x (1998 characters) still lets the next line be read. "k=" plus
// 1997 x (1999 characters), or the 2500-character value, keeps 1997 x and stops. Only the one
// blank just before "=" is removed, so "two words=v" keeps just the first word.
INSTANTIATE_TEST_SUITE_P(
    Rules, IniParse,
    testing::Values(ParseCase{"LfLineEnds", "[A]\nk=v\nl=w", {{"A", {{"k", "v"}, {"l", "w"}}}}},
                    ParseCase{"CrLfLineEnds", "[A]\r\nk=v\r\nl=w\r\n", {{"A", {{"k", "v"}, {"l", "w"}}}}},
                    ParseCase{"TextAfterCrIsDropped", "[A]\nk=v\rrest\n", {{"A", {{"k", "v"}}}}},
                    ParseCase{"BlanksAndTabsBeforeHeaderAndKey", " \t [A]\n\t k=v\n", {{"A", {{"k", "v"}}}}},
                    ParseCase{"OnlyBlanksAndTabs", "[A]\n \t \nk=v\n", {{"A", {{"k", "v"}}}}},
                    ParseCase{"Comment", "[A]\n;k=v\n  ;x=1\ny=2\n", {{"A", {{"y", "2"}}}}},
                    ParseCase{"LineStartingWithEquals", "[A]\n=v\ny=2\n", {{"A", {{"y", "2"}}}}},
                    ParseCase{"LineWithoutEquals", "[A]\njust words\ny=2\n", {{"A", {{"y", "2"}}}}},
                    ParseCase{"HeaderWithoutKeysLeavesNoSection", "[A]\n[B]\nk=v\n", {{"B", {{"k", "v"}}}}},
                    ParseCase{"TextAroundHeaderIgnored", "x [A] y\nk=v\n", {{"A", {{"k", "v"}}}}},
                    ParseCase{"BracketsInAValueMakeAHeader", "[A]\nk=a[B]c\nl=w\n", {{"B", {{"l", "w"}}}}},
                    ParseCase{"UnclosedBracketIsAKey", "[A]\nk=a[b\n", {{"A", {{"k", "a[b"}}}}},
                    ParseCase{
                        "TabCommentCutWhenLineHasABlank", "[A]\nk=some value\t;note\n", {{"A", {{"k", "some value"}}}}},
                    ParseCase{"TabCommentKeptWithoutBlank", "[A]\nk=value\t;note\n", {{"A", {{"k", "value\t;note"}}}}},
                    ParseCase{"TabBeforeLastBlankKeepsAll", "[A]\nk=a\tb c\n", {{"A", {{"k", "a\tb c"}}}}},
                    ParseCase{"TrailingBlanksStay", "[A]\nk=v  \n", {{"A", {{"k", "v  "}}}}},
                    ParseCase{"BlanksAroundEquals", "[A]\nk =   v\n", {{"A", {{"k", "v"}}}}},
                    ParseCase{"OnlyTheLastBlankBeforeEqualsGoes", "[A]\nk  =v\n", {{"A", {{"k ", "v"}}}}},
                    ParseCase{"TabCommentWithBlanksInsideIsKept",
                              "[A]\nk=some value\t; a note\n",
                              {{"A", {{"k", "some value\t; a note"}}}}},
                    ParseCase{"ValueOfOnlyBlanksIsEmpty", "[A]\nk=   \n", {{"A", {{"k", ""}}}}},
                    ParseCase{"ValueStartingWithTabKeepsIt", "[A]\nk=\tv\n", {{"A", {{"k", "\tv"}}}}},
                    ParseCase{"TwoWordKeyKeepsFirstWord", "[A]\ntwo words=v\n", {{"A", {{"two", "v"}}}}},
                    ParseCase{"TwoWordKeyWithBlankBeforeEquals", "[A]\ntwo words =v\n", {{"A", {{"two words", "v"}}}}},
                    ParseCase{"LaterDuplicateKeyWins", "[A]\nk=1\nk=2\n", {{"A", {{"k", "2"}}}}},
                    ParseCase{"DuplicateSectionsMerge",
                              "[A]\nk=1\n[B]\nx=y\n[A]\nl=2\n",
                              {{"A", {{"k", "1"}, {"l", "2"}}}, {"B", {{"x", "y"}}}}},
                    ParseCase{"KeysBeforeFirstHeader", "k=v\n[A]\nl=w\n", {{"", {{"k", "v"}}}, {"A", {{"l", "w"}}}}},
                    ParseCase{"NamesKeepTheirCase", "[InBox]\nDir=x\n", {{"InBox", {{"Dir", "x"}}}}},
                    ParseCase{"LongLineIsCutAndEndsTheReading",
                              "[A]\nk=" + kLongValue + "\nl=w\n",
                              {{"A", {{"k", std::string(1997, 'x')}}}}},
                    ParseCase{"LineJustBelowTheLimitContinues",
                              "[A]\nk=" + std::string(1996, 'x') + "\nl=w\n",
                              {{"A", {{"k", std::string(1996, 'x')}, {"l", "w"}}}}},
                    ParseCase{"LineOfExactlyTheLimitEndsTheReading",
                              "[A]\nk=" + std::string(1997, 'x') + "\nl=w\n",
                              {{"A", {{"k", std::string(1997, 'x')}}}}},
                    ParseCase{"TextStopsAtNul", std::string("[A]\nk=v\n\0l=w\n", 13), {{"A", {{"k", "v"}}}}}),
    [](const testing::TestParamInfo<ParseCase>& row) { return row.param.name; });

// ---- Names, defaults and errors --------------------------------------------

TEST(IniHandler, UpperNamesMatchInAnyCaseAndSaveInUpperCase)
{
    TempDir dir;
    const auto file = dir.Write("s.ini", "[InBox_1_1]\nDir=/in\n");
    // With ihoUpperNames lookups ignore case and names are saved in upper case, while values such
    // as "True" keep theirs. Sections are saved sorted with a blank line between them.
    IniHandlerEx handler(file.string(), {ihoUpperNames}, nullptr, false);
    EXPECT_EQ(handler.GetValue("inbox_1_1", "dir", ""), "/in");
    EXPECT_TRUE(handler.SectionExists("INBOX_1_1"));
    EXPECT_TRUE(handler.KeyExists("Inbox_1_1", "DIR"));
    handler.SetValue("connStart", "autoConn", "True");
    handler.Save();
    EXPECT_EQ(TempDir::Read(file), Saved("[CONNSTART]\r\nAUTOCONN=True\r\n\r\n[INBOX_1_1]\r\nDIR=/in\r\n"));
}

TEST(IniHandler, MissingSectionAndKeyRaiseWithUpperCaseNames)
{
    TempDir dir;
    const auto file = dir.Write("s.ini", "[Server1]\nServer=host\n");
    // With ihoThrowMissing a missing section raises 551 and a missing key 552, and the message
    // holds the upper-cased name.
    IniHandlerEx handler(file.string(), {ihoThrowMissing, ihoUpperNames}, nullptr, false);
    try {
        handler.GetValue("Server2", "Server", "");
        FAIL() << "no exception";
    } catch (const QorvIniExcept& e) {
        EXPECT_EQ(e.Code, 551);
        EXPECT_STREQ(e.what(), "A SERVER2 szekció nem található!");
    }
    try {
        handler.GetValue("Server1", "Login", "");
        FAIL() << "no exception";
    } catch (const QorvIniExcept& e) {
        EXPECT_EQ(e.Code, 552);
        EXPECT_STREQ(e.what(), "A LOGIN kulcs nem található!");
    }
    // A non-empty default prevents the throw, both for a missing key and for a missing section.
    EXPECT_EQ(handler.GetValue("Server1", "Login", "guest"), "guest");
    EXPECT_EQ(handler.GetValue("Server9", "Login", "guest"), "guest");
}

TEST(IniHandler, MissingNamesGiveTheDefaultWithoutThrowMissing)
{
    TempDir dir;
    const auto file = dir.Write("s.ini", "[A]\nk=\n");
    IniHandlerEx handler(file.string(), {}, nullptr, false);
    EXPECT_EQ(handler.GetValue("B", "k", ""), "");
    // An existing empty value is returned instead of the default.
    EXPECT_EQ(handler.GetValue("A", "k", "default"), "");  // an empty value is a value
}

// ---- Opening ----------------------------------------------------------------

TEST(IniHandler, MissingFileRaises550WithTheName)
{
    TempDir dir;
    const std::string name = (dir / "none.ini").string();
    try {
        // Without ihoAllowNoFile a missing file raises 550, and the message contains the full
        // path.
        IniHandlerEx handler(name, {}, nullptr, false);
        FAIL() << "no exception";
    } catch (const QorvIniExcept& e) {
        EXPECT_EQ(e.Code, 550);
        EXPECT_EQ(std::string(e.what()), "A " + name + " állomány nem található!");
    }
}

TEST(IniHandler, AllowNoFileNeedsTheFolderUnlessCreateDir)
{
    TempDir dir;
    // ihoAllowNoFile gives an empty list if the folder exists. A missing folder still raises
    // unless ihoCreateDir is set, in which case Save makes a/b.
    IniHandlerEx inExistingFolder((dir / "none.ini").string(), {ihoAllowNoFile}, nullptr, false);
    EXPECT_TRUE(inExistingFolder.GetList().empty());
    const std::string deep = (dir / "a" / "b" / "s.ini").string();
    EXPECT_THROW(IniHandlerEx(deep, {ihoAllowNoFile}, nullptr, false), QorvIniExcept);
    IniHandlerEx creating(deep, {ihoAllowNoFile, ihoCreateDir}, nullptr, false);
    creating.SetValue("A", "k", "v");
    creating.Save();
    EXPECT_EQ(TempDir::Read(deep), Saved("[A]\r\nk=v\r\n"));
}

TEST(IniHandler, AFolderIsNotASettingsFile)
{
    TempDir dir;
    // A folder with the settings name is refused rather than read as empty.
    std::filesystem::create_directory(dir / "folder.ini");
    EXPECT_THROW(IniHandlerEx((dir / "folder.ini").string(), {}, nullptr, false), QorvIniExcept);
}

TEST(IniHandler, AFifoIsNotReadAndDoesNotBlock)
{
    TempDir dir;
    const std::string name = (dir / "fifo.ini").string();
    ASSERT_EQ(::mkfifo(name.c_str(), 0600), 0);
    // Opening a FIFO must raise at once; a blocking open would hang the test.
    EXPECT_THROW(IniHandlerEx(name, {}, nullptr, false), QorvIniExcept);
}

TEST(IniHandler, FailedLoadKeepsTheList)
{
    TempDir dir;
    const auto file = dir.Write("s.ini", "[A]\nk=v\n");
    IniHandlerEx handler(file.string(), {}, nullptr, false);
    // Once the file is removed, Load raises and the earlier list is kept, not emptied.
    std::filesystem::remove(file);
    EXPECT_THROW(handler.Load(), QorvIniExcept);
    EXPECT_EQ(handler.GetList().at("A").at("k"), "v");
}

// ---- Saving -------------------------------------------------------------------

TEST(IniHandler, SaveLayoutKeysBeforeHeadersFirstAndOneBlankLineBetweenSections)
{
    TempDir dir;
    // Keys of the "" section are saved first with no header, then each section with its keys
    // sorted (k before x). Empty values such as "z=" are kept.
    const auto file = dir.Write("s.ini", "[B]\nx=y\nk=v\n[C]\nz=\n");
    IniHandlerEx handler(file.string(), {}, nullptr, false);
    handler.SetValue("", "first", "1");
    handler.Save();
    const std::string expected = "first=1\r\n\r\n[B]\r\nk=v\r\nx=y\r\n\r\n[C]\r\nz=\r\n";
    EXPECT_EQ(TempDir::Read(file), Saved(expected));
    std::string text;
    // GetText gives the same text as the file without the closing NUL, and loading the saved file
    // rebuilds an equal list.
    handler.GetText(text);
    EXPECT_EQ(text, expected);
    IniHandlerEx again(file.string(), {}, nullptr, false);
    EXPECT_EQ(again.GetList(), handler.GetList());
}

TEST(IniHandler, EmptySaveIsOneNulByte)
{
    TempDir dir;
    // An empty list saves as the terminator alone.
    const auto file = dir.Write("s.ini", "");
    IniHandlerEx handler(file.string(), {}, nullptr, false);
    handler.Save();
    EXPECT_EQ(TempDir::Read(file), Saved(""));
}

TEST(IniHandler, EmptySectionLeftByDeleteKeyIsSavedAsHeaderAndGoneAfterLoad)
{
    TempDir dir;
    const auto file = dir.Write("s.ini", "[A]\nk=v\n[B]\nx=y\n");
    // With ihoSyncFile every change is saved at once. DeleteKey leaves A as an empty section,
    // written as a bare header, which the parse rules then drop on the next Load. Deleting B as
    // well leaves a file of just the terminator.
    IniHandlerEx handler(file.string(), {ihoSyncFile}, nullptr, false);
    handler.DeleteKey("A", "k");
    EXPECT_TRUE(handler.SectionExists("A"));
    EXPECT_EQ(TempDir::Read(file), Saved("[A]\r\n\r\n[B]\r\nx=y\r\n"));
    handler.Load();
    EXPECT_FALSE(handler.SectionExists("A"));
    handler.DeleteSection("B");
    EXPECT_EQ(TempDir::Read(file), Saved(""));
}

TEST(IniHandler, SyncFileSeesAndWritesThroughTheFile)
{
    TempDir dir;
    const auto file = dir.Write("s.ini", "[A]\nk=1\n");
    // Two sync handlers on one file: each write reaches the file and each read picks up the other
    // handler's writes.
    IniHandlerEx first(file.string(), {ihoSyncFile}, nullptr, false);
    IniHandlerEx second(file.string(), {ihoSyncFile}, nullptr, false);
    first.SetValue("A", "k", "2");
    EXPECT_EQ(second.GetValue("A", "k", ""), "2");
    second.SetValue("A", "l", "3");
    EXPECT_EQ(first.GetValue("A", "l", ""), "3");
    EXPECT_EQ(first.GetValue("A", "k", ""), "2");
}

TEST(IniHandler, SyncFileReadsTheFileAgainAfterChangesOnlyInMemory)
{
    TempDir dir;
    const auto file = dir.Write("s.ini", "[A]\nk=1\n");
    IniHandlerEx handler(file.string(), {ihoSyncFile}, nullptr, false);
    // GetList gives writable access, but under ihoSyncFile GetValue reloads the file, so the edit
    // made only in memory and the Clear are both discarded.
    handler.GetList()["A"]["k"] = "changed in memory";
    EXPECT_EQ(handler.GetValue("A", "k", ""), "1");
    handler.Clear();
    EXPECT_EQ(handler.GetValue("A", "k", ""), "1");
    // The rewrite is noticed even though the file length is unchanged.
    dir.Write("s.ini", "[A]\nk=2\n");  // same length, other content
    EXPECT_EQ(handler.GetValue("A", "k", ""), "2");
}

TEST(IniHandler, SyncFileAfterAFailedSaveReadsTheFileAgain)
{
    TempDir dir;
    const auto file = dir.Write("s.ini", "[A]\nk=1\n");
    // A folder named s.tmp blocks the temporary file, so the sync save in SetValue raises. The
    // next GetValue then reads the file's "1" again rather than the unsaved "2".
    std::filesystem::create_directory(dir / "s.tmp");
    IniHandlerEx handler(file.string(), {ihoSyncFile}, nullptr, false);
    EXPECT_THROW(handler.SetValue("A", "k", "2"), QorvFileExcept);
    EXPECT_EQ(handler.GetValue("A", "k", ""), "1");
}

struct TempNameCase {
    const char* file;
    const char* temp;
};

TEST(IniHandler, TempFileNameReplacesTheTextFromTheLastDot)
{
    // Everything after the last dot in the whole path is replaced by "tmp", even when that dot is
    // in a folder name as in "conf.d/settings". A path with no dot gets ".tmp" appended.
    const TempNameCase cases[] = {
        {"./Vendalorn.ini", "./Vendalorn.tmp"},
        {"dir/settings.ini", "dir/settings.tmp"},
        {"conf.d/settings", "conf.tmp"},
        {"settings", "settings.tmp"},
        {"a.b.c", "a.b.tmp"},
        {"old.tmp", "old.tmp.tmp"},
    };
    for (const TempNameCase& c : cases)
        EXPECT_EQ(IniHandlerEx::TempFileName(c.file), c.temp) << c.file;
}

TEST(IniHandler, OnlyDotInAFolderPutsTheTempFileBesideThatFolder)
{
    TempDir dir;
    // The temporary conf.tmp goes beside the conf.d folder and must be gone after a successful
    // save.
    const auto file = dir.Write("conf.d/settings", "[A]\nk=v\n");
    IniHandlerEx handler(file.string(), {}, nullptr, false);
    handler.SetValue("A", "k", "w");
    handler.Save();
    EXPECT_EQ(TempDir::Read(file), Saved("[A]\r\nk=w\r\n"));
    EXPECT_FALSE(std::filesystem::exists(dir / "conf.tmp"));
    EXPECT_FALSE(std::filesystem::exists(dir / "conf.d" / "settings.tmp"));
}

TEST(IniHandler, FailedSaveLeavesTheFileAndTheListUnchanged)
{
    TempDir dir;
    const auto file = dir.Write("s.ini", "[A]\nk=v\n");
    std::filesystem::create_directory(dir / "s.tmp");  // the temporary file cannot be made
    IniHandlerEx handler(file.string(), {}, nullptr, false);
    handler.SetValue("A", "k", "new");
    try {
        handler.Save();
        FAIL() << "no exception";
    } catch (const QorvFileExcept& e) {
        // The failure is raised as code 702, and the message contains the target file name.
        EXPECT_EQ(e.Code, 702);
        EXPECT_EQ(std::string(e.what()), "A " + file.string() + " fájl írása sikertelen!");
    }
    // The file keeps its original bytes, with no terminator added, while the list keeps the new
    // value for a later save.
    EXPECT_EQ(TempDir::Read(file), "[A]\nk=v\n");
    EXPECT_EQ(handler.GetList().at("A").at("k"), "new");
}

TEST(IniHandler, FailedMoveRemovesTheTempFile)
{
    TempDir dir;
    // The target is a non-empty folder, so the final move fails after the temporary file was
    // written.
    std::filesystem::create_directories(dir / "target.ini" / "inside");
    IniHandlerEx handler((dir / "target.ini").string(), {ihoAllowNoFile}, nullptr, false);
    handler.SetValue("A", "k", "v");
    EXPECT_THROW(handler.Save(), QorvFileExcept);
    EXPECT_FALSE(std::filesystem::exists(dir / "target.tmp"));
    EXPECT_TRUE(std::filesystem::is_directory(dir / "target.ini" / "inside"));
}

TEST(IniHandler, NewFileIsPrivateAndAnExistingFileKeepsItsPermissions)
{
    namespace fs = std::filesystem;
    TempDir dir;
    // A newly created file gets owner read and write only (0600), while an existing 0640 file
    // keeps its group read bit after saving.
    IniHandlerEx fresh((dir / "new.ini").string(), {ihoAllowNoFile}, nullptr, false);
    fresh.Save();
    EXPECT_EQ(fs::status(dir / "new.ini").permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);
    const auto shared = dir.Write("shared.ini", "[A]\nk=v\n");
    fs::permissions(shared, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    IniHandlerEx existing(shared.string(), {}, nullptr, false);
    existing.Save();
    EXPECT_EQ(fs::status(shared).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
}

// ---- Coders ---------------------------------------------------------------------

TEST(IniHandler, CodedSaveWritesTheEnciphersTextAndATerminator)
{
    TempDir dir;
    IniCoder coder("31740428");
    // The last constructor argument selects enciphered storage, and the stored bytes are the
    // coder's Encode output for the saved text followed by the terminator.
    IniHandlerEx handler((dir / "s.ini").string(), {ihoAllowNoFile}, &coder, true);
    handler.SetValue("System", "ServerCount", "0");
    handler.Save();
    const std::string plain = "[System]\r\nServerCount=0\r\n";
    EXPECT_EQ(TempDir::Read(dir / "s.ini"), coder.Encode(plain) + '\0');
    // A second handler with the same coder decodes the file back to the stored value.
    IniHandlerEx again((dir / "s.ini").string(), {}, &coder, true);
    EXPECT_EQ(again.GetValue("System", "ServerCount", ""), "0");
}

TEST(IniHandler, CodedHandlerGivenAPlainFileLoadsEmpty)
{
    TempDir dir;
    const auto file = dir.Write("s.ini", "[System]\r\nServerCount=1\r\n");
    IniCoder coder("31740428");
    // A plain file given to a coded handler loads as an empty list without raising, and the coder
    // reports the failure through IsOk.
    IniHandlerEx handler(file.string(), {}, &coder, true);
    EXPECT_TRUE(handler.GetList().empty());
    EXPECT_FALSE(coder.IsOk());
}

TEST(IniHandler, WithoutACoderACodedHandlerUsesItsOwnLetterCoder)
{
    TempDir dir;
    // With no coder given, the handler enciphers with an xTextCoder built from the phrase below,
    // which the test builds again to produce the expected bytes.
    IniHandlerEx handler((dir / "s.ini").string(), {ihoAllowNoFile}, nullptr, true);
    handler.SetValue("A", "k", "v");
    handler.Save();
    const std::string stored = TempDir::Read(dir / "s.ini");
    xTextCoder letters("copper lantern rides waves");
    EXPECT_EQ(stored, letters.Encode("[A]\r\nk=v\r\n") + '\0');
}

TEST(IniHandler, SetCoderSwitchesCodersAndNullMeansPlain)
{
    TempDir dir;
    IniCoder coder("31740428");
    IniHandlerEx handler((dir / "s.ini").string(), {ihoAllowNoFile}, nullptr, true);
    // SetCoder replaces the coder used by later saves, so this file decodes with IniCoder once the
    // terminator is cut off.
    handler.SetCoder(&coder);
    EXPECT_EQ(handler.GetCoder(), &coder);
    handler.SetValue("A", "k", "v");
    handler.Save();
    EXPECT_EQ(coder.Decode([&] {
        const std::string stored = TempDir::Read(dir / "s.ini");
        return stored.substr(0, stored.size() - 1);
    }()),
              "[A]\r\nk=v\r\n");
    // A null coder makes the next save plain text.
    handler.SetCoder(nullptr);
    handler.Save();
    EXPECT_EQ(TempDir::Read(dir / "s.ini"), Saved("[A]\r\nk=v\r\n"));
}

// An enciphered file can hold a zero byte before its terminator: the first
// byte of the closing checksum text is zero in about one save in four
// hundred. Such a file must load in full, not as empty settings.
TEST(IniHandler, CodedFileWithAZeroByteInsideLoadsBack)
{
    TempDir dir;
    const std::string name = (dir / "Vendalorn.ini").string();
    IniCoder coder("31740428");
    IniHandlerEx writer(name, {ihoAllowNoFile, ihoSyncFile, ihoUpperNames}, &coder, true);
    writer.SetValue("ConnStart", "AutoConn", "True");
    std::string value;
    // Tries hour values until the enciphered text of the current list contains a zero byte.
    // GetText gives the plain text that Save would encipher, and the loop gives up after 100000
    // values.
    for (int hour = 0; hour < 100000; ++hour) {
        // Names are written in upper case because ihoUpperNames stores them that way, and this
        // direct edit is not saved.
        writer.GetList()["CONNSTART"]["IHOUR"] = std::to_string(hour);
        std::string text;
        writer.GetText(text);
        if (coder.Encode(text).find('\0') != std::string::npos) {
            value = std::to_string(hour);
            break;
        }
    }
    ASSERT_FALSE(value.empty());
    // Under ihoSyncFile this SetValue saves the file that holds the inner zero byte.
    writer.SetValue("ConnStart", "IHour", value);
    const std::string stored = TempDir::Read(name);
    // The first zero byte must come before the final terminator.
    ASSERT_NE(stored.find('\0'), stored.size() - 1);

    // The reader must decode past that inner zero byte and find both keys rather than an empty
    // list.
    IniHandlerEx reader(name, {ihoSyncFile, ihoThrowMissing, ihoUpperNames}, &coder, true);
    EXPECT_EQ(reader.GetValue("ConnStart", "IHour", ""), value);
    EXPECT_EQ(reader.GetValue("ConnStart", "AutoConn", ""), "True");
}

}  // namespace
