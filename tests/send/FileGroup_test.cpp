/*
 * Tests how an outbox file is grouped with its companions, and how the group's renames and moves
 * are planned and carried out. Each test gets a fresh temporary folder, with "out" as the outbox
 * and "sent" as the target. OutboxFiles lists the outbox under a mask, and Group picks the members
 * of one outgoing file. PlanGroup turns rename rules and a target folder into an ordered list of
 * moves, and MoveGroup performs them through a GroupFileOps. Moved reports the result back, so
 * later groups taken from the same listing see the new names.
 */
#include "send/FileGroup.h"

#include "qorvutils/QorvExcept.h"

#include "TempDir.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sys/stat.h>

namespace {

namespace fs = std::filesystem;
using send::FileMove;
using send::RenameStep;
using testing::ElementsAre;
using testing::UnorderedElementsAre;

class FileGroupTest : public testing::Test {
protected:
    std::string Out() const { return (dir_ / "out").string(); }
    std::string Sent() const { return (dir_ / "sent").string(); }
    void Put(const std::string& name, const std::string& bytes = "x") { dir_.Write(name, bytes); }

    // The outbox path of a name, for comparing with plans.
    std::string O(const std::string& name) const { return send::JoinPath(Out(), name); }
    std::string S(const std::string& name) const { return send::JoinPath(Sent(), name); }
    // The outbox as the send worker lists it.
    send::OutboxFiles Listed(const std::string& mask) const
    {
        return send::OutboxFiles(Out(), send::SystemGroupFileOps().ListFiles(Out()), mask);
    }

    // A fresh folder per test, so every test starts with no files.
    testsupport::TempDir dir_;
    // Receives the path the plan or move touched last; the bad-rules table checks that it names
    // the missing source.
    std::string lastPath_;
    send::SystemGroupFileOps ops_;
};

// The base "a[1]" must match literally, in the same case, followed by a dot, and the brackets are
// no pattern. "a1.sub", "A[1].sub", "a[1]x.sub", the dotless "a[1]" and the folder "a[1].dir" stay
// out, while "a[1].x.pdf" joins.
TEST_F(FileGroupTest, GroupIsTheLiteralBaseNameAndADot)
{
    for (const char* name :
         {"out/a[1].txt", "out/a[1].sub", "out/a1.sub", "out/A[1].sub", "out/a[1]x.sub", "out/a[1].x.pdf", "out/a[1]"})
        Put(name);
    fs::create_directories(dir_ / "out" / "a[1].dir");

    const send::FileGroup group = Listed("*.txt").Group("a[1].txt");
    EXPECT_EQ(group.Base, "a[1]");
    EXPECT_THAT(group.Members, UnorderedElementsAre("a[1].txt", "a[1].sub", "a[1].x.pdf"));
}

// Only the last extension is cut: "v1.2.txt" gives base "v1.2", so "v1.3.sub" is not a member.
TEST_F(FileGroupTest, BaseIsTheNameWithoutItsLastExtension)
{
    Put("out/v1.2.txt");
    Put("out/v1.2.sub");
    Put("out/v1.3.sub");
    const send::FileGroup group = Listed("*.txt").Group("v1.2.txt");
    EXPECT_EQ(group.Base, "v1.2");
    EXPECT_THAT(group.Members, UnorderedElementsAre("v1.2.txt", "v1.2.sub"));
}

// "order.v2.TXT" matches "*.txt" despite its case, so it is outgoing and its own "order.v2." files
// leave the group of "order.txt". "order.v3.sub" has no outgoing file of its own and stays with
// "order".
TEST_F(FileGroupTest, AnotherOutgoingFileKeepsItsOwnGroup)
{
    for (const char* name : {"out/order.txt", "out/order.sub", "out/order.v2.TXT", "out/order.v2.sub",
                             "out/order.v2.x.pdf", "out/order.v3.sub"})
        Put(name);
    EXPECT_THAT(Listed("*.txt").Group("order.txt").Members,
                UnorderedElementsAre("order.txt", "order.sub", "order.v3.sub"));
    EXPECT_THAT(Listed("*.txt").Group("order.v2.TXT").Members,
                UnorderedElementsAre("order.v2.TXT", "order.v2.sub", "order.v2.x.pdf"));
}

TEST_F(FileGroupTest, AListedGroupFollowsItsMoves)
{
    // "o.TXT" waits with the same base as "o.txt": after the group is
    // renamed in the outbox it is found under the new names, and after it
    // has moved away it has no members left.
    for (const char* name : {"out/o.txt", "out/o.sub", "out/o.TXT", "out/p.txt"})
        Put(name);
    send::OutboxFiles files = Listed("*.txt");
    // Byte order puts the upper-case "o.TXT" before "o.txt".
    EXPECT_THAT(files.Outgoing(), ElementsAre("o.TXT", "o.txt", "p.txt"));

    send::FileGroup group = files.Group("o.txt");
    // An empty target means renaming in the outbox; only "sub" has a rule, so "o.txt" keeps its
    // name.
    const auto renamed = send::PlanGroup(group, {{"sub", "done"}}, "", lastPath_);
    send::MoveGroup(renamed, "", ops_, lastPath_);
    files.Moved(group, renamed);
    // The listing now shows the renamed companion "o.done" and the untouched "o.txt" in the group
    // of "o.TXT".
    EXPECT_THAT(files.Group("o.TXT").Members, UnorderedElementsAre("o.TXT", "o.done", "o.txt"));

    group = files.Group("o.TXT");
    const auto moved = send::PlanGroup(group, {}, Sent(), lastPath_);
    send::MoveGroup(moved, Sent(), ops_, lastPath_);
    files.Moved(group, moved);
    // All three "o." files went to "sent" with the group of "o.TXT", so nothing is left for
    // "o.txt".
    EXPECT_THAT(files.Group("o.txt").Members, ElementsAre());
    EXPECT_THAT(files.Group("p.txt").Members, ElementsAre("p.txt"));
}

struct InPlaceCase {
    const char* label;
    std::vector<std::string> members;
    std::vector<RenameStep> renames;
    std::vector<std::pair<std::string, std::string>> moves;  // names, in order
};

class PlanInPlace : public FileGroupTest, public testing::WithParamInterface<InPlaceCase> {};

TEST_P(PlanInPlace, RenamesInTheOutbox)
{
    const InPlaceCase& c = GetParam();
    // The members are given directly, and no outbox files are written for the plan.
    const send::FileGroup group{Out(), "o", "o.txt", c.members};
    std::vector<FileMove> expected;
    for (const auto& [from, to] : c.moves)
        expected.push_back({O(from), O(to)});
    const std::vector<FileMove> plan = send::PlanGroup(group, c.renames, "", lastPath_);
    ASSERT_EQ(plan.size(), expected.size()) << c.label;
    for (std::size_t i = 0; i < plan.size(); ++i) {
        EXPECT_EQ(plan[i].From, expected[i].From) << c.label << " #" << i;
        EXPECT_EQ(plan[i].To, expected[i].To) << c.label << " #" << i;
    }
}

// "trigger goes last": the "sub" move comes first although the "txt" rule is listed first. "rules
// chain": txt to tmp to old gives one move. The last case works only because "o.txt" is moved away
// before "o.new" takes its name.
INSTANTIATE_TEST_SUITE_P(
    Table, PlanInPlace,
    testing::Values(InPlaceCase{"no rules, nothing moves", {"o.txt", "o.sub"}, {}, {}},
                    InPlaceCase{"trigger goes last",
                                {"o.txt", "o.sub"},
                                {{"txt", "snt"}, {"sub", "sok"}},
                                {{"o.sub", "o.sok"}, {"o.txt", "o.snt"}}},
                    InPlaceCase{"rules chain", {"o.txt"}, {{"txt", "tmp"}, {"tmp", "old"}}, {{"o.txt", "o.old"}}},
                    InPlaceCase{"same extension is no move", {"o.txt", "o.sub"}, {{"sub", "sub"}}, {}},
                    InPlaceCase{"a companion takes the trigger's place",
                                {"o.txt", "o.new"},
                                {{"txt", "old"}, {"new", "txt"}},
                                {{"o.txt", "o.old"}, {"o.new", "o.txt"}}}));

struct BadRulesCase {
    const char* label;
    std::vector<RenameStep> renames;
    int code;
    const char* path;  // name in the outbox
};

class PlanBadRules : public FileGroupTest, public testing::WithParamInterface<BadRulesCase> {};

TEST_P(PlanBadRules, RaisesBeforeAnythingMoves)
{
    const BadRulesCase& c = GetParam();
    const send::FileGroup group{Out(), "o", "o.txt", {"o.txt", "o.sub", "o.dat"}};
    try {
        send::PlanGroup(group, c.renames, Sent(), lastPath_);
        FAIL() << c.label;
    } catch (const QorvFileExcept& e) {
        EXPECT_EQ(e.Code, c.code) << c.label;
        ASSERT_EQ(e.Args.size(), 1u);
        EXPECT_EQ(e.Args[0], O(c.path)) << c.label;
        // For a missing source (705) the plan must also leave that source's path in lastPath_.
        if (c.code == 705) {
            EXPECT_EQ(lastPath_, O(c.path)) << "the log names the missing source";
        }
    }
}

// In the second case the first rule has already renamed "o.txt" to "snt", so the second "txt" rule
// finds no source. In the third, "o.sub" would become "o.dat", which another member already holds
// (704).
INSTANTIATE_TEST_SUITE_P(
    Table, PlanBadRules,
    testing::Values(BadRulesCase{"missing source", {{"txt", "snt"}, {"zip", "zok"}}, 705, "o.zip"},
                    BadRulesCase{"source already renamed away", {{"txt", "snt"}, {"txt", "old"}}, 705, "o.txt"},
                    BadRulesCase{"target already in the group", {{"sub", "dat"}}, 704, "o.dat"}));

// Chained, the rules turn "o.sub" into "o.dat" and "o.dat" into "o.sub", a swap that cannot be
// done in place without one name being taken.
TEST_F(FileGroupTest, SwappingRulesInPlaceAreRefused)
{
    const send::FileGroup group{Out(), "o", "o.txt", {"o.txt", "o.sub", "o.dat"}};
    EXPECT_THROW(send::PlanGroup(group, {{"sub", "tmp"}, {"dat", "sub"}, {"tmp", "dat"}}, "", lastPath_),
                 QorvFileExcept);
}

// "o.snt" takes base "o" for the trigger and "o~1.sok" takes "o~1" for the subject file, so the
// first base free for every member is "o~2". The companions move in member order and the trigger
// last.
TEST_F(FileGroupTest, TakenNamesInTheTargetGiveTheWholeGroupANumberedBase)
{
    Put("sent/o.snt", "older");
    Put("sent/o~1.sok", "older");
    const send::FileGroup group{Out(), "o", "o.txt", {"o.txt", "o.sub", "o.pdf"}};

    const std::vector<FileMove> plan = send::PlanGroup(group, {{"txt", "snt"}, {"sub", "sok"}}, Sent(), lastPath_);
    ASSERT_EQ(plan.size(), 3u);
    EXPECT_EQ(plan[0].From, O("o.sub"));
    EXPECT_EQ(plan[0].To, S("o~2.sok"));
    EXPECT_EQ(plan[1].From, O("o.pdf"));
    EXPECT_EQ(plan[1].To, S("o~2.pdf"));
    EXPECT_EQ(plan[2].From, O("o.txt"));
    EXPECT_EQ(plan[2].To, S("o~2.snt"));
}

// The target differs from the outbox only by "/./", so the plan must treat it as a rename in place
// and stay in "out".
TEST_F(FileGroupTest, TargetThatIsTheOutboxItselfActsAsNoMove)
{
    const send::FileGroup group{Out() + "/", "o", "o.txt", {"o.txt"}};
    fs::create_directories(Out());
    const std::vector<FileMove> plan = send::PlanGroup(group, {{"txt", "snt"}}, Out() + "/./", lastPath_);
    ASSERT_EQ(plan.size(), 1u);
    EXPECT_EQ(plan[0].To, O("o.snt"));
}

// Real moves, failing on the call chosen by the test.
class FailingOps : public send::GroupFileOps {
public:
    // failAt counts from 1; a value no call reaches never fails.
    explicit FailingOps(int failAt) : failAt_(failAt) {}
    void MakeDir(const std::string& dir) override
    {
        Step();
        real_.MakeDir(dir);
    }
    void Move(const std::string& from, const std::string& to) override
    {
        Step();
        real_.Move(from, to);
    }
    std::vector<std::string> ListFiles(const std::string& dir) override { return real_.ListFiles(dir); }
    int Calls() const { return calls_; }

private:
    // Only MakeDir and Move are counted, and the failAt-th of them throws 707 before the real call
    // is made.
    void Step()
    {
        if (++calls_ == failAt_)
            throw QorvFileExcept(707, QorvErrPos("test", "FailingOps"), StrVector("injected"));
    }
    send::SystemGroupFileOps real_;
    int calls_ = 0;
    int failAt_;
};

// Each round fails one call later than the last, until a round succeeds. Success needs four calls,
// so rounds 1 to 4 must leave the group whole in the outbox and round 5 ends the loop.
TEST_F(FileGroupTest, AFailureAtAnyStepLeavesTheGroupWholeInOnePlace)
{
    const std::vector<std::string> before = {"out/o.pdf", "out/o.sub", "out/o.txt", "out/other.txt"};
    for (int failAt = 1;; ++failAt) {
        // Each file holds its own path, so the content of "o.snt" proves it came from "o.txt".
        for (const std::string& name : before)
            Put(name, name);
        const send::FileGroup group = Listed("*.txt").Group("o.txt");
        const std::string target = send::JoinPath(Sent(), "2026/12");
        const auto plan = send::PlanGroup(group, {{"txt", "snt"}}, target, lastPath_);
        FailingOps ops(failAt);
        std::string lastPath;
        bool failed = false;
        try {
            send::MoveGroup(plan, target, ops, lastPath);
        } catch (const QorvFileExcept&) {
            failed = true;
        }
        if (failed) {
            EXPECT_THAT(testsupport::TempDir::FilesBelow(dir_.Path()),
                        ElementsAre("out/o.pdf", "out/o.sub", "out/o.txt", "out/other.txt"))
                << "failure at call " << failAt;
        } else {
            EXPECT_THAT(testsupport::TempDir::FilesBelow(dir_.Path()),
                        ElementsAre("out/other.txt", "sent/2026/12/o.pdf", "sent/2026/12/o.snt", "sent/2026/12/o.sub"));
            EXPECT_EQ(dir_.Read(dir_ / "sent/2026/12/o.snt"), "out/o.txt");
            EXPECT_EQ(lastPath, O("o.txt")) << "the trigger moves last";
            EXPECT_EQ(ops.Calls(), 4) << "one folder and three moves";
            break;
        }
        // Both trees are removed, so the next round starts from the same four files.
        fs::remove_all(dir_ / "out");
        fs::remove_all(dir_ / "sent");
    }
}

// An existing target must raise 704 naming the target, and both files must keep their contents.
TEST_F(FileGroupTest, MoveNeverReplaces)
{
    Put("out/a.txt", "new");
    Put("sent/a.txt", "old");
    send::SystemGroupFileOps ops;
    try {
        ops.Move(O("a.txt"), S("a.txt"));
        FAIL();
    } catch (const QorvFileExcept& e) {
        EXPECT_EQ(e.Code, 704);
        EXPECT_EQ(e.Args[0], S("a.txt"));
    }
    EXPECT_EQ(dir_.Read(dir_ / "out/a.txt"), "new");
    EXPECT_EQ(dir_.Read(dir_ / "sent/a.txt"), "old");
}

TEST_F(FileGroupTest, MoveToAnotherFileSystemCopiesThenRemoves)
{
    // /dev/shm is a memory file system on Linux; where it shares the device
    // with the temporary folder there is no second file system to move to.
    struct stat shm {
    }, tmp{};
    if (::stat("/dev/shm", &shm) != 0 || ::stat(dir_.Path().c_str(), &tmp) != 0 || shm.st_dev == tmp.st_dev)
        GTEST_SKIP() << "no second file system";
    // mkdtemp replaces the six X in place, so the array holds the created folder's path.
    char pattern[] = "/dev/shm/vendalorn-test-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    const std::string other = pattern;
    // The destructor removes the folder even when an assertion ends the test early.
    struct RemoveAtEnd {
        std::string dir;
        ~RemoveAtEnd() { fs::remove_all(dir); }
    } removeAtEnd{other};

    Put("out/a.txt", std::string(200000, 'q'));
    ::chmod((dir_ / "out/a.txt").c_str(), 0640);
    Put("out/b.txt", "b");
    send::SystemGroupFileOps ops;
    ops.Move(O("a.txt"), other + "/a.txt");
    EXPECT_FALSE(fs::exists(dir_ / "out/a.txt"));
    EXPECT_EQ(dir_.Read(other + "/a.txt"), std::string(200000, 'q'));
    EXPECT_EQ(fs::status(other + "/a.txt").permissions(),
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);

    // A target taken on the other file system must refuse the move as well and leave both files as
    // they were.
    std::ofstream(other + "/b.txt") << "kept";
    EXPECT_THROW(ops.Move(O("b.txt"), other + "/b.txt"), QorvFileExcept);
    EXPECT_EQ(dir_.Read(dir_ / "out/b.txt"), "b");
    EXPECT_EQ(dir_.Read(other + "/b.txt"), "kept");
}

}  // namespace
