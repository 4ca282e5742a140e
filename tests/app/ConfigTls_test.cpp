// The encryption keys of a server section: missing keys keep the plain text
// of older settings files, the words are read in any case, and a word the
// agent does not know gives no choice at all instead of plain text.

#include "app/Config.h"

#include "TempDir.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace {

using platform::TlsMode;
using testsupport::TempDir;

const std::string kServer =
    "[System]\nServerCount=1\n"
    "[Server1]\nServer=mail.example.test\nLogin=agent\nPassword=secret\nSenderAddr=agent@example.test\n"
    "ForeignDirRoot=\n";

struct TlsKeysCase {
    const char* name;
    const char* keys;  // lines added to the server section
    std::optional<TlsMode> receive;
    std::optional<TlsMode> send;
    const char* caFile;
    bool skipVerify;
};

const TlsKeysCase kCases[] = {
    {"MissingKeysMeanPlainText", "", TlsMode::None, TlsMode::None, "", false},
    {"WordsInAnyCaseWithBlanks", "ReceiveTLS= starttls \nSendTLS=Tls\n", TlsMode::StartTls, TlsMode::Implicit, "",
     false},
    {"NoneAndEmptyAreExplicitPlainText", "ReceiveTLS=None\nSendTLS=\n", TlsMode::None, TlsMode::None, "", false},
    {"UnknownWordsGiveNoChoice", "ReceiveTLS=STARTLS\nSendTLS=SSL\n", std::nullopt, std::nullopt, "", false},
    {"CaFileTrimmedAndChecksOff", "ReceiveTLS=TLS\nTLSCAFile= /etc/ca/company.pem \nTLSSkipVerify=true\n",
     TlsMode::Implicit, TlsMode::None, "/etc/ca/company.pem", true},
    {"OnlyTheWordTrueSwitchesChecksOff", "SendTLS=STARTTLS\nTLSSkipVerify=yes\n", TlsMode::None, TlsMode::StartTls, "",
     false},
};

class ConfigTls : public testing::TestWithParam<TlsKeysCase> {};

TEST_P(ConfigTls, ServerKeysGiveTheEncryption)
{
    const TlsKeysCase& c = GetParam();
    TempDir dir;
    IniCoder coder(app::kSettingsKey);
    dir.Write("Vendalorn.ini", coder.Encode(kServer + c.keys) + '\0');
    const stSystem system = app::LoadSettings(coder, (dir / "Vendalorn.ini").string());
    ASSERT_EQ(system.Servers.size(), 1u);
    const stServer& server = system.Servers[0];
    EXPECT_EQ(server.ReceiveTLS, c.receive);
    EXPECT_EQ(server.SendTLS, c.send);
    EXPECT_EQ(server.TLSCAFile, c.caFile);
    EXPECT_EQ(server.TLSSkipVerify, c.skipVerify);
    const platform::TlsSettings tls = app::TlsFor(server, TlsMode::StartTls);
    EXPECT_EQ(tls.CaFile, c.caFile);
    EXPECT_EQ(tls.Verify, !c.skipVerify);
}

INSTANTIATE_TEST_SUITE_P(Keys, ConfigTls, testing::ValuesIn(kCases),
                         [](const auto& keys) { return std::string(keys.param.name); });

}  // namespace
