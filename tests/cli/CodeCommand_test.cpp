/*
 * Drives the code command, which encodes or decodes standard input with the MIME (base64) coder or
 * with the INICODER coder under a numeric key. The tests check round trips, agreement with
 * DataCoder, the zero-byte warning, status 1 for input that does not decode, and status 2 for
 * usage errors with nothing on standard output.
 */
#include "RunCli.h"

#include "datacoders/DataCoder.h"

#include <gtest/gtest.h>

namespace {

using testsupport::RunCli;

TEST(CodeCommand, MimeEncodesAndDecodesStandardInput)
{
    const auto encoded = RunCli({"code", "MIME", "encode"}, "Hello");
    EXPECT_EQ(encoded.status, 0);
    EXPECT_EQ(encoded.out, "SGVsbG8=");
    // The coder name is matched regardless of case, and a trailing newline on the input is
    // accepted when decoding.
    const auto decoded = RunCli({"code", "mime", "decode"}, "SGVsbG8=\n");
    EXPECT_EQ(decoded.status, 0);
    EXPECT_EQ(decoded.out, "Hello");
}

TEST(CodeCommand, IniCoderRoundTripsWithTheKey)
{
    const std::string plain = "ID-2026/77";
    const auto encoded = RunCli({"code", "INICODER", "encode", "--key", "31740428"}, plain);
    EXPECT_EQ(encoded.status, 0);
    // The command's output must equal DataCoder's with the same key. The decode call below uses
    // the --key=N form, so both key forms are exercised.
    EXPECT_EQ(encoded.out, DataCoder("31740428").Encode(plain));
    const auto decoded = RunCli({"code", "INICODER", "decode", "--key=31740428"}, encoded.out);
    EXPECT_EQ(decoded.status, 0);
    EXPECT_EQ(decoded.out, plain);
}

TEST(CodeCommand, MimeWarnsWhereTheAgentWouldStopAtAZeroByte)
{
    // Five bytes with a zero in the middle. The encoder keeps all of them, while the decoder's
    // output stops at the zero, giving "ab"; both runs warn on standard error.
    const std::string withZero("ab\0cd", 5);
    const auto encoded = RunCli({"code", "MIME", "encode"}, withZero);
    EXPECT_EQ(encoded.status, 0);
    EXPECT_EQ(encoded.out, "YWIAY2Q=");
    EXPECT_NE(encoded.err.find("zero byte"), std::string::npos);
    const auto decoded = RunCli({"code", "MIME", "decode"}, encoded.out);
    EXPECT_EQ(decoded.status, 0);
    EXPECT_EQ(decoded.out, "ab");
    EXPECT_NE(decoded.err.find("zero byte"), std::string::npos);
}

TEST(CodeCommand, TextThatDoesNotDecodeFailsWithAMessage)
{
    const auto encoded = RunCli({"code", "INICODER", "encode", "--key", "5"}, "secret");
    // Decoding with a different key fails with status 1 and empty output.
    const auto wrongKey = RunCli({"code", "INICODER", "decode", "--key", "6"}, encoded.out);
    EXPECT_EQ(wrongKey.status, 1);
    EXPECT_EQ(wrongKey.out, "");
    EXPECT_NE(wrongKey.err.find("does not decode"), std::string::npos);

    // Seven characters, which is not a multiple of four, so this is not valid base64.
    const auto badBase64 = RunCli({"code", "MIME", "decode"}, "SGVsbG8");
    EXPECT_EQ(badBase64.status, 1);
    EXPECT_NE(badBase64.err.find("does not decode"), std::string::npos);
}

TEST(CodeCommand, UsageErrorsAndHelp)
{
    const std::vector<std::vector<std::string>> wrong = {
        {"code"},
        {"code", "MIME"},
        {"code", "ROT13", "encode"},
        {"code", "MIME", "squash"},
        {"code", "INICODER", "encode"},
        {"code", "MIME", "encode", "--key"},
        {"code", "MIME", "encode", "--verbose"},
        // A key that is not a number would code with key 0: clear text.
        {"code", "INICODER", "encode", "--key", "abc"},
        {"code", "INICODER", "decode", "--key=12x"},
        {"code", "INICODER", "encode", "--key", ""},
        {"code", "INICODER", "encode", "--key", "99999999999"},
    };
    // Each malformed call, including an empty key and an eleven-digit key, must fail with status
    // 2, print usage text on standard error and leave standard output empty.
    for (const auto& args : wrong) {
        const auto result = RunCli(args, "x");
        EXPECT_EQ(result.status, 2) << args.size() << " " << args.back();
        EXPECT_NE(result.err.find("Usage:"), std::string::npos);
        EXPECT_EQ(result.out, "") << args.back();
    }
    const auto help = RunCli({"code", "--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_NE(help.out.find("INICODER|MIME encode|decode"), std::string::npos);
}

}  // namespace
