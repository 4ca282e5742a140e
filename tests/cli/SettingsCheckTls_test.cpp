// settings check shows each server's encryption, the trust it uses, and a
// choice the agent would refuse.

#include "RunCli.h"
#include "TempDir.h"

#include "textcoders/IniCoder.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using testsupport::RunCli;
using testsupport::TempDir;

// Server1 sets no TLS keys and must show plain text; Server2 names a protocol for each direction
// and an extra CA file; Server3's ReceiveTLS value is not a word the check accepts, and it turns
// certificate checks off.
const std::string kServers =
    "[System]\nServerCount=3\n"
    "[Server1]\nServer=old.example.test\nLogin=a\nPassword=p\nSenderAddr=a@x\nForeignDirRoot=\n"
    "[Server2]\nServer=new.example.test\nLogin=a\nPassword=p\nSenderAddr=a@x\nForeignDirRoot=\n"
    "ReceiveTLS=STARTTLS\nSendTLS=TLS\nTLSCAFile=/etc/ca/company.pem\n"
    "[Server3]\nServer=lab.example.test\nLogin=a\nPassword=p\nSenderAddr=a@x\nForeignDirRoot=\n"
    "ReceiveTLS=TSL\nSendTLS=STARTTLS\nTLSSkipVerify=True\n";

// The part of the output about one server.
std::string ServerPart(const std::string& out, int number)
{
    // Each server's part runs from its heading to the next one's. For the last server, end is
    // npos, so substr takes the rest of the output. A missing heading gives an empty part, which
    // then fails every HasSubstr.
    const std::size_t start = out.find("Server " + std::to_string(number) + ":");
    const std::size_t end = out.find("Server " + std::to_string(number + 1) + ":");
    return start == std::string::npos ? std::string() : out.substr(start, end - start);
}

TEST(SettingsCheckTls, ShowsTheEncryptionOfEachServer)
{
    TempDir dir;
    IniCoder coder("31740428");
    // The trailing zero byte matches the stored form that the encode command writes.
    const std::string file = dir.Write("Vendalorn.ini", coder.Encode(kServers) + '\0').string();
    const auto checked = RunCli({"settings", "check", file});
    ASSERT_EQ(checked.status, 0) << checked.err;

    const std::string old = ServerPart(checked.out, 1);
    EXPECT_THAT(old, HasSubstr("encryption when receiving: none (plain text)"));
    EXPECT_THAT(old, HasSubstr("encryption when sending: none (plain text)"));
    // A plain-text server gets no certificate line at all.
    EXPECT_THAT(old, Not(HasSubstr("certificates")));

    const std::string encrypted = ServerPart(checked.out, 2);
    EXPECT_THAT(encrypted, HasSubstr("encryption when receiving: STARTTLS"));
    EXPECT_THAT(encrypted, HasSubstr("encryption when sending: TLS"));
    EXPECT_THAT(encrypted, HasSubstr("checked, with the host name, against the system's CAs and "
                                     "\"/etc/ca/company.pem\""));

    const std::string lab = ServerPart(checked.out, 3);
    EXPECT_THAT(lab, HasSubstr("encryption when receiving: an unknown word"));
    // The unknown word is flagged as one the agent refuses, rather than being shown as plain text.
    EXPECT_THAT(lab, HasSubstr("the agent will not connect"));
    EXPECT_THAT(lab, HasSubstr("server certificates: NOT checked"));
}

}  // namespace
