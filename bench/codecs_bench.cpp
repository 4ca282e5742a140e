// Throughput of the Base64 streams and the quoted-printable decoder, side by
// side with GMime's codecs and OpenSSL's EVP Base64 in the same run. The
// streams are fed in 64 KiB chunks into a sink that only counts, so their
// working memory is the stream object itself ("state_bytes"), whatever the
// input size; the peers get the same chunks and one chunk-sized output buffer.

#include "mail/LumoMIME.h"

#include <benchmark/benchmark.h>
#include <gmime/gmime.h>
#include <openssl/evp.h>

#include <random>
#include <string>
#include <vector>

namespace {

// Both the streams and the peers get their input in slices of this size. 1 MiB is 16 slices and 64
// MiB is 1024, so every slice at both benchmark sizes is full.
constexpr std::size_t kChunk = 64 * 1024;

// Keeps only a byte total, so a stream benchmark measures coding and not storing. DoNotOptimize on
// the data pointer stops the compiler from dropping the writes.
class CountingSink final : public platform::ByteSink {
public:
    void Write(std::string_view bytes) override
    {
        count_ += bytes.size();
        benchmark::DoNotOptimize(bytes.data());
    }
    std::size_t Count() const { return count_; }

private:
    std::size_t count_ = 0;
};

// A function-level static cached by size and made with a fixed seed. Every benchmark at one size
// therefore sees identical bytes, and generation stays outside the timed loop. Switching between
// the two sizes makes it again. Each byte is the low 8 bits of one 64-bit draw.
const std::string& RandomBytes(std::size_t size)
{
    static std::string bytes;
    if (bytes.size() != size) {
        std::mt19937_64 engine(42);
        bytes.resize(size);
        for (char& c : bytes)
            c = static_cast<char>(engine() & 0xFF);
    }
    return bytes;
}

// Keyed on the raw size in madeFor, not on text.size(), because the encoded text is about four
// thirds longer than its bytes. For example, 1 MiB of bytes gives about 1.33 MiB of text, and the
// decode benchmarks report throughput over that text.
const std::string& Base64Text(std::size_t size)
{
    static std::string text;
    static std::size_t madeFor = 0;
    if (madeFor != size) {
        text = mail::Base64Encode(RandomBytes(size));
        madeFor = size;
    }
    return text;
}

// Mostly plain text with escapes and soft line breaks, as mail bodies have.
const std::string& QuotedPrintableText(std::size_t size)
{
    // The cache is reused when its size lies in [size, size + 80]. The loop overshoots size by at
    // most six bytes (an escape plus a soft break), so a text made for this size always lands in
    // that window, while one made for the other benchmark size never does.
    static std::string text;
    if (text.size() < size || text.size() > size + 80) {
        std::mt19937 engine(7);
        text.clear();
        std::size_t column = 0;
        while (text.size() < size) {
            // Each draw picks the kind of output: r below 8 (8 in 100) gives an =XX escape of a
            // byte from 0x80 to 0xFF, r from 8 to 19 (12 in 100) gives a space, and the rest give
            // a lowercase letter.
            const auto r = static_cast<unsigned>(engine() % 100);
            if (r < 8) {
                static constexpr char kHex[] = "0123456789ABCDEF";
                const unsigned byte = 128 + engine() % 128;
                text += '=';
                text += kHex[byte >> 4];
                text += kHex[byte & 15];
                column += 3;
            } else {
                text += r < 20 ? ' ' : static_cast<char>('a' + r % 26);
                ++column;
            }
            // column counts characters since the last break. A line can reach at most 71 + 3
            // characters before the '=' of the soft break, so no line exceeds 75.
            if (column >= 72) {
                text += "=\r\n";
                column = 0;
            }
        }
    }
    return text;
}

// Bytes processed is the input size per iteration: raw bytes for encoding, text for decoding.
// state_bytes records the working memory each contender needs besides the input.
void Report(benchmark::State& state, std::size_t bytes, std::size_t stateBytes)
{
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(bytes));
    state.counters["state_bytes"] = static_cast<double>(stateBytes);
}

void Base64Encode_Ours(benchmark::State& state)
{
    const std::string& input = RandomBytes(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state) {
        CountingSink sink;
        // A fresh stream each iteration, so no state carries over from the previous pass. Finish
        // comes after the last slice so that anything the stream still holds reaches the sink
        // before it is counted.
        TBase64EncodingStream stream(sink);
        for (std::size_t at = 0; at < input.size(); at += kChunk)
            stream.Write(std::string_view(input).substr(at, kChunk));
        stream.Finish();
        benchmark::DoNotOptimize(sink.Count());
    }
    Report(state, input.size(), sizeof(TBase64EncodingStream));
}

void Base64Encode_GMime(benchmark::State& state)
{
    const std::string& input = RandomBytes(static_cast<std::size_t>(state.range(0)));
    // One buffer sized for a full slice's encoding is reused by every step; its contents are
    // overwritten and only the counts are kept. encodeState and save carry partial input between
    // steps and start from zero each iteration.
    std::vector<unsigned char> out(GMIME_BASE64_ENCODE_LEN(kChunk));
    for (auto _ : state) {
        int encodeState = 0;
        guint32 save = 0;
        std::size_t total = 0;
        for (std::size_t at = 0; at < input.size(); at += kChunk) {
            const std::size_t n = std::min(kChunk, input.size() - at);
            total += g_mime_encoding_base64_encode_step(reinterpret_cast<const unsigned char*>(input.data() + at), n,
                                                        out.data(), &encodeState, &save);
        }
        // Close emits what state and save still hold, with no new input.
        total += g_mime_encoding_base64_encode_close(nullptr, 0, out.data(), &encodeState, &save);
        benchmark::DoNotOptimize(total);
    }
    Report(state, input.size(), out.size());
}

void Base64Encode_OpenSSL(benchmark::State& state)
{
    const std::string& input = RandomBytes(static_cast<std::size_t>(state.range(0)));
    // Twice the slice covers EVP's output for one update: four characters per three input bytes,
    // plus a newline after every 64 characters.
    std::vector<unsigned char> out(kChunk * 2);
    for (auto _ : state) {
        // A fresh context is made and freed within each iteration, so its allocation is part of
        // the timed cost.
        EVP_ENCODE_CTX* context = EVP_ENCODE_CTX_new();
        EVP_EncodeInit(context);
        std::size_t total = 0;
        for (std::size_t at = 0; at < input.size(); at += kChunk) {
            int written = 0;
            EVP_EncodeUpdate(context, out.data(), &written, reinterpret_cast<const unsigned char*>(input.data() + at),
                             static_cast<int>(std::min(kChunk, input.size() - at)));
            total += static_cast<std::size_t>(written);
        }
        int written = 0;
        EVP_EncodeFinal(context, out.data(), &written);
        total += static_cast<std::size_t>(written);
        EVP_ENCODE_CTX_free(context);
        benchmark::DoNotOptimize(total);
    }
    Report(state, input.size(), out.size());
}

void Base64Decode_Ours(benchmark::State& state)
{
    const std::string& input = Base64Text(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state) {
        CountingSink sink;
        TBase64DecodingStream stream(sink);
        for (std::size_t at = 0; at < input.size(); at += kChunk)
            stream.Write(std::string_view(input).substr(at, kChunk));
        benchmark::DoNotOptimize(sink.Count());
    }
    Report(state, input.size(), sizeof(TBase64DecodingStream));
}

void Base64Decode_GMime(benchmark::State& state)
{
    const std::string& input = Base64Text(static_cast<std::size_t>(state.range(0)));
    // Decoding never grows the data, so a slice-sized buffer holds any one step's output.
    std::vector<unsigned char> out(kChunk);
    for (auto _ : state) {
        int decodeState = 0;
        guint32 save = 0;
        std::size_t total = 0;
        for (std::size_t at = 0; at < input.size(); at += kChunk) {
            const std::size_t n = std::min(kChunk, input.size() - at);
            total += g_mime_encoding_base64_decode_step(reinterpret_cast<const unsigned char*>(input.data() + at), n,
                                                        out.data(), &decodeState, &save);
        }
        benchmark::DoNotOptimize(total);
    }
    Report(state, input.size(), out.size());
}

void Base64Decode_OpenSSL(benchmark::State& state)
{
    const std::string& input = Base64Text(static_cast<std::size_t>(state.range(0)));
    std::vector<unsigned char> out(kChunk);
    for (auto _ : state) {
        EVP_ENCODE_CTX* context = EVP_ENCODE_CTX_new();
        EVP_DecodeInit(context);
        std::size_t total = 0;
        for (std::size_t at = 0; at < input.size(); at += kChunk) {
            int written = 0;
            // A negative return means OpenSSL did not accept the text, and the run is then marked
            // as failed.
            if (EVP_DecodeUpdate(context, out.data(), &written,
                                 reinterpret_cast<const unsigned char*>(input.data() + at),
                                 static_cast<int>(std::min(kChunk, input.size() - at))) < 0)
                state.SkipWithError("OpenSSL rejected the text");
            total += static_cast<std::size_t>(written);
        }
        int written = 0;
        EVP_DecodeFinal(context, out.data(), &written);
        total += static_cast<std::size_t>(written);
        EVP_ENCODE_CTX_free(context);
        benchmark::DoNotOptimize(total);
    }
    Report(state, input.size(), out.size());
}

// The decoder works on a whole text, as its callers hold it; so the peer gets
// the whole text too, with an output buffer of the same size.
void QuotedPrintableDecode_Ours(benchmark::State& state)
{
    const std::string& input = QuotedPrintableText(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state) {
        // The whole text goes in one call and a new string comes back each iteration, so its
        // allocation is timed too.
        std::string decoded = lumo_QuotedPrintableDecode(input);
        benchmark::DoNotOptimize(decoded.data());
    }
    // state_bytes is 0 for both quoted-printable contenders, since neither keeps state beyond its
    // input and output strings.
    Report(state, input.size(), 0);
}

void QuotedPrintableDecode_GMime(benchmark::State& state)
{
    const std::string& input = QuotedPrintableText(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state) {
        // Sized to the input, which a quoted-printable decode never exceeds, then shrunk to the
        // length the step returns.
        std::string decoded(input.size(), '\0');
        int decodeState = 0;
        guint32 save = 0;
        decoded.resize(
            g_mime_encoding_quoted_decode_step(reinterpret_cast<const unsigned char*>(input.data()), input.size(),
                                               reinterpret_cast<unsigned char*>(decoded.data()), &decodeState, &save));
        benchmark::DoNotOptimize(decoded.data());
    }
    Report(state, input.size(), 0);
}

// 64 << 20 is 67,108,864 bytes. Each registration below passes both constants to Arg, so every
// benchmark runs at both sizes.
constexpr std::int64_t kOneMiB = 1 << 20;
constexpr std::int64_t kSixtyFourMiB = 64 << 20;

}  // namespace

BENCHMARK(Base64Encode_Ours)->Arg(kOneMiB)->Arg(kSixtyFourMiB)->Unit(benchmark::kMillisecond);
BENCHMARK(Base64Encode_GMime)->Arg(kOneMiB)->Arg(kSixtyFourMiB)->Unit(benchmark::kMillisecond);
BENCHMARK(Base64Encode_OpenSSL)->Arg(kOneMiB)->Arg(kSixtyFourMiB)->Unit(benchmark::kMillisecond);
BENCHMARK(Base64Decode_Ours)->Arg(kOneMiB)->Arg(kSixtyFourMiB)->Unit(benchmark::kMillisecond);
BENCHMARK(Base64Decode_GMime)->Arg(kOneMiB)->Arg(kSixtyFourMiB)->Unit(benchmark::kMillisecond);
BENCHMARK(Base64Decode_OpenSSL)->Arg(kOneMiB)->Arg(kSixtyFourMiB)->Unit(benchmark::kMillisecond);
BENCHMARK(QuotedPrintableDecode_Ours)->Arg(kOneMiB)->Arg(kSixtyFourMiB)->Unit(benchmark::kMillisecond);
BENCHMARK(QuotedPrintableDecode_GMime)->Arg(kOneMiB)->Arg(kSixtyFourMiB)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv)
{
    // GMime is set up before any benchmark runs and shut down only after the last one has
    // finished.
    g_mime_init();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    g_mime_shutdown();
    return 0;
}
