// Parsing throughput and peak memory of TLumoMsg, side by side with GMime
// parsing the same bytes. Both sides decode every leaf part into memory, as
// the receiving side needs the attachment bytes.
//
// Peak memory is measured in a fresh child process (this program started
// again with --peak-memory=lumo|gmime), so that no earlier benchmark's heap
// hides or inflates it.

#include "mail/LumoMIME.h"
#include "mail/LumoMsg.h"

#include <benchmark/benchmark.h>
#include <gmime/gmime.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <malloc.h>
#include <random>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

// The environment handed on to the measuring child by posix_spawn.
extern char** environ;

namespace {

// Deterministic for a given seed, so both parsers in a benchmark see the same attachment, and each
// small message has its own.
std::string RandomBytes(std::size_t size, unsigned seed)
{
    std::mt19937 random(seed);
    std::string bytes(size, '\0');
    for (char& c : bytes)
        c = static_cast<char>(random() & 0xFF);
    return bytes;
}

// Turns every LF into CRLF, the line ending of mail on the wire. The reserve guesses one line per
// 32 characters, so most texts need no regrowth.
std::string CrLf(const std::string& text)
{
    std::string result;
    result.reserve(text.size() + text.size() / 32);
    for (char c : text) {
        if (c == '\n')
            result += '\r';
        result += c;
    }
    return result;
}

// A message with a short text part and one Base64 attachment of the given size.
std::string MessageWithAttachment(std::size_t attachmentSize, unsigned seed)
{
    // The boundary ----=_Part_0 gives delimiter lines ------=_Part_0, and the closing delimiter
    // adds --. The Message-ID carries the seed, so messages built from different seeds differ in
    // their headers too.
    std::string message = CrLf(
        "From: Alice Example <alice@example.org>\n"
        "To: Bob <bob@example.com>\n"
        "Subject: =?ISO-8859-1?Q?Monatsbericht_f=FCr_Mai?=\n"
        "Date: Sat, 5 Dec 2026 09:05:03 +0100\n"
        "Message-ID: <bench." +
        std::to_string(seed) +
        "@example.org>\n"
        "MIME-Version: 1.0\n"
        "Content-Type: multipart/mixed; boundary=\"----=_Part_0\"\n"
        "\n"
        "------=_Part_0\n"
        "Content-Type: text/plain; charset=ISO-8859-1\n"
        "Content-Transfer-Encoding: quoted-printable\n"
        "\n"
        "Hello Bob,\n"
        "the figures of this month are attached; the totals are =\n"
        "in the last sheet.\n"
        "Regards, Alice\n"
        "------=_Part_0\n"
        "Content-Type: application/octet-stream; name=\"figures.bin\"\n"
        "Content-Transfer-Encoding: base64\n"
        "Content-Disposition: attachment; filename=\"figures.bin\"\n"
        "\n");
    // The attachment is random bytes Base64-encoded, so the message is about four thirds of
    // attachmentSize plus the headers. For example, 10,000,000 bytes give about 13.3 MB of text.
    message += mail::Base64Encode(RandomBytes(attachmentSize, seed));
    message += "\r\n------=_Part_0--\r\n";
    return message;
}

// A small message of one of three everyday shapes.
std::string SmallMessage(unsigned n)
{
    // n % 3 picks the shape. Over n = 0..999 that gives 334 plain single-part orders, 333 messages
    // with an attachment of 1500 to 2199 bytes, and 333 multipart/alternative messages with
    // encoded words.
    switch (n % 3) {
    case 0:
        return CrLf("From: sender" + std::to_string(n) +
                    "@example.org\nTo: inbox@example.com\n"
                    "Subject: ORDER-" +
                    std::to_string(n) +
                    "\nDate: Sat, 5 Dec 2026 09:05:03 +0100\n"
                    "\nOrder number " +
                    std::to_string(n) + "\nQuantity 12\nPlease confirm.\n");
    case 1:
        return MessageWithAttachment(1500 + n % 700, n);
    default:
        return CrLf(
            "From: =?UTF-8?B?SsO8cmdlbg==?= <j@example.org>\nTo: inbox@example.com\n"
            "Subject: Status " +
            std::to_string(n) +
            "\nMIME-Version: 1.0\n"
            "Content-Type: multipart/alternative; boundary=alt\n\n--alt\n"
            "Content-Type: text/plain; charset=UTF-8\nContent-Transfer-Encoding: quoted-printable\n\n"
            "All systems =E2=80=93 green.\n--alt\nContent-Type: text/html; charset=UTF-8\n\n"
            "<p>All systems green.</p>\n--alt--\n");
    }
}

// Returns the decoded sizes of the subject, the text lines and the attachment bodies. This keeps
// the parse result in use and lets both sides be compared by how much they decoded. The TLumoMsg
// is destroyed on return, inside the timed code.
std::size_t LumoParse(const std::string& bytes)
{
    TLumoMsg msg;
    msg.SetRawMailText(bytes);
    std::size_t decoded = msg.Subject.size();
    for (const std::string& line : msg.Text)
        decoded += line.size();
    for (const TAttachedFile& file : msg.AttachedFiles)
        decoded += file.Body.size();
    return decoded;
}

// GMime over a buffer it neither copies nor frees.
class GMimeInput {
public:
    // The bytes are copied once into a GLib allocation here, outside any timed loop, because
    // GMimeParse hands this buffer to a GByteArray without copying it.
    explicit GMimeInput(const std::string& bytes)
        : data_(static_cast<guint8*>(g_memdup2(bytes.data(), bytes.size()))), size_(bytes.size())
    {
    }
    ~GMimeInput() { g_free(data_); }
    GMimeInput(const GMimeInput&) = delete;
    GMimeInput& operator=(const GMimeInput&) = delete;
    // The move leaves a null pointer behind, so only one object frees the buffer. The vector of
    // inputs in BM_Parse1000Small_GMime relies on this when it grows.
    GMimeInput(GMimeInput&& other) noexcept : data_(other.data_), size_(other.size_) { other.data_ = nullptr; }

    guint8* data() const { return data_; }
    std::size_t size() const { return size_; }

private:
    guint8* data_;
    std::size_t size_;
};

struct GMimeDecoded {
    std::size_t bytes = 0;
    std::vector<GMimeStream*> keep;  // decoded parts held until the message is done, like Body
};

// Callback for g_mime_message_foreach. Objects that are not GMimePart are skipped. Each leaf's
// content is written through its data wrapper into a new memory stream, which decodes the transfer
// encoding, and that stream's length is added to the total.
void DecodeGMimePart(GMimeObject*, GMimeObject* part, gpointer user)
{
    if (!GMIME_IS_PART(part))
        return;
    GMimeDataWrapper* content = g_mime_part_get_content(GMIME_PART(part));
    if (!content)
        return;
    GMimeStream* out = g_mime_stream_mem_new();
    g_mime_data_wrapper_write_to_stream(content, out);
    auto* decoded = static_cast<GMimeDecoded*>(user);
    decoded->bytes += g_mime_stream_mem_get_byte_array(GMIME_STREAM_MEM(out))->len;
    decoded->keep.push_back(out);
}

std::size_t GMimeParse(const GMimeInput& input)
{
    // The array takes the input's buffer without copying it, and the memory stream is told not to
    // own the array, so none of the unrefs below frees the bytes.
    GByteArray* array = g_byte_array_new_take(input.data(), input.size());
    GMimeStream* stream = g_mime_stream_mem_new_with_byte_array(array);
    g_mime_stream_mem_set_owner(GMIME_STREAM_MEM(stream), FALSE);
    GMimeParser* parser = g_mime_parser_new_with_stream(stream);
    GMimeMessage* message = g_mime_parser_construct_message(parser, nullptr);
    GMimeDecoded decoded;
    if (message) {
        const char* subject = g_mime_message_get_subject(message);
        decoded.bytes += subject ? std::strlen(subject) : 0;
        InternetAddressList* from = g_mime_message_get_from(message);
        // Counting the From addresses, not their text, still makes GMime parse that header.
        decoded.bytes += from ? static_cast<std::size_t>(internet_address_list_length(from)) : 0;
        g_mime_message_foreach(message, DecodeGMimePart, &decoded);
        // The decoded streams are released only after the whole message has been walked, so all
        // parts are in memory at once, as on the Lumo side.
        for (GMimeStream* part : decoded.keep)
            g_object_unref(part);
        g_object_unref(message);
    }
    // Parser and stream are released before the array because the stream refers to it.
    g_object_unref(parser);
    g_object_unref(stream);
    g_byte_array_free(array, FALSE);  // the bytes stay with input
    return decoded.bytes;
}

void BM_Parse10MB_Lumo(benchmark::State& state)
{
    // Built once outside the timed loop; each iteration parses the whole message from scratch.
    const std::string message = MessageWithAttachment(10'000'000, 1);
    for (auto _ : state)
        benchmark::DoNotOptimize(LumoParse(message));
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(message.size()));
}

void BM_Parse10MB_GMime(benchmark::State& state)
{
    // The same bytes (same size and seed) as the Lumo run, copied once into a GMimeInput.
    const GMimeInput input(MessageWithAttachment(10'000'000, 1));
    for (auto _ : state)
        benchmark::DoNotOptimize(GMimeParse(input));
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(input.size()));
}

std::vector<std::string> SmallMessages()
{
    std::vector<std::string> messages;
    for (unsigned n = 0; n < 1000; ++n)
        messages.push_back(SmallMessage(n));
    return messages;
}

void BM_Parse1000Small_Lumo(benchmark::State& state)
{
    const std::vector<std::string> messages = SmallMessages();
    std::size_t total = 0;
    for (const std::string& message : messages)
        total += message.size();
    for (auto _ : state)
        for (const std::string& message : messages)
            benchmark::DoNotOptimize(LumoParse(message));
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(total));
    // kIsRate divides this count by the elapsed time, giving messages per second next to bytes per
    // second.
    state.counters["messages/s"] = benchmark::Counter(
        static_cast<double>(state.iterations()) * static_cast<double>(messages.size()), benchmark::Counter::kIsRate);
}

void BM_Parse1000Small_GMime(benchmark::State& state)
{
    // The GLib copies are made before timing. emplace_back may move earlier inputs as the vector
    // grows, which the move constructor allows.
    std::vector<GMimeInput> inputs;
    std::size_t total = 0;
    for (const std::string& message : SmallMessages()) {
        inputs.emplace_back(message);
        total += message.size();
    }
    for (auto _ : state)
        for (const GMimeInput& input : inputs)
            benchmark::DoNotOptimize(GMimeParse(input));
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(total));
    state.counters["messages/s"] = benchmark::Counter(
        static_cast<double>(state.iterations()) * static_cast<double>(inputs.size()), benchmark::Counter::kIsRate);
}

// Returns the number on the /proc/self/status line that starts with field, in kB as the file gives
// it. rfind at position 0 is a prefix test, and stol skips the blanks after the field name and
// stops at the unit. Gives -1 when no line matches.
long StatusKilobytes(const char* field)
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind(field, 0) == 0)
            return std::stol(line.substr(std::strlen(field)));
    return -1;
}

// Child side: builds the message, then measures how far the resident size
// rises above it while the message is parsed and its parts decoded.
int MeasurePeak(const std::string& which)
{
    // The baseline is taken before the message exists, so every printed size counts only the
    // message and the parse.
    const long before = StatusKilobytes("VmRSS:");
    std::string message = MessageWithAttachment(50'000'000, 7);
    // malloc_trim hands freed heap back to the system, so the resident size reflects only what is
    // still live.
    malloc_trim(0);
    const bool lumo = which == "lumo";
    // For GMime, the text is copied into a GLib buffer and the std::string is released, so only
    // one copy of the message is resident when parsing starts.
    GMimeInput* input = lumo ? nullptr : new GMimeInput(message);
    if (!lumo) {
        std::string().swap(message);
        malloc_trim(0);
    }
    const std::size_t messageSize = lumo ? message.size() : input->size();
    // Writing 5 to clear_refs resets VmHWM on Linux, so the peak read below covers only the parse.
    std::ofstream("/proc/self/clear_refs") << "5";  // resets the peak to the present size
    const long withMessage = StatusKilobytes("VmRSS:");
    const std::size_t decoded = lumo ? LumoParse(message) : GMimeParse(*input);
    const long peak = StatusKilobytes("VmHWM:");
    // One line for the parent: the message size, the resident growth caused by the message, the
    // peak growth during the parse, and the decoded total. Both growths are above the baseline and
    // converted from kB to bytes.
    std::printf("%zu %ld %ld %zu\n", messageSize, (withMessage - before) * 1024, (peak - before) * 1024, decoded);
    delete input;
    return 0;
}

void BM_PeakMemory50MB(benchmark::State& state, const char* which)
{
    for (auto _ : state) {
        int pipeFds[2];
        if (pipe(pipeFds) != 0) {
            state.SkipWithError("pipe failed");
            return;
        }
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // The child's stdout becomes the pipe's write end, and the child's copy of the read end is
        // closed.
        posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 1);
        posix_spawn_file_actions_addclose(&actions, pipeFds[0]);
        const std::string flag = std::string("--peak-memory=") + which;
        char* argv[] = {const_cast<char*>("message_bench"), const_cast<char*>(flag.c_str()), nullptr};
        pid_t child = 0;
        // /proc/self/exe starts this same program again. Its main sees the single --peak-memory=
        // argument and measures instead of benchmarking.
        const int spawned = posix_spawn(&child, "/proc/self/exe", &actions, nullptr, argv, environ);
        posix_spawn_file_actions_destroy(&actions);
        // The parent closes its write end before reading, so read returns 0 once the child exits;
        // with that end still open the loop would never end.
        close(pipeFds[1]);
        std::string output;
        char buffer[256];
        for (ssize_t n; (n = read(pipeFds[0], buffer, sizeof buffer)) > 0;)
            output.append(buffer, static_cast<std::size_t>(n));
        close(pipeFds[0]);
        int status = 0;
        // A failed spawn, a wait that does not return this child, or any nonzero exit status skips
        // the benchmark.
        if (spawned != 0 || waitpid(child, &status, 0) != child || status != 0) {
            state.SkipWithError("measuring child failed");
            return;
        }
        double messageSize = 0, inputRss = 0, peakRss = 0, decoded = 0;
        if (std::sscanf(output.c_str(), "%lf %lf %lf %lf", &messageSize, &inputRss, &peakRss, &decoded) != 4) {
            state.SkipWithError("unreadable measurement");
            return;
        }
        const double mb = 1024.0 * 1024.0;
        state.counters["message_MB"] = messageSize / mb;
        state.counters["peak_MB"] = peakRss / mb;
        // peak_MB is growth over the pre-message baseline. Subtracting the message's own resident
        // growth leaves what the parse itself added.
        state.counters["peak_above_input_MB"] = (peakRss - inputRss) / mb;
        state.counters["peak_per_message_size"] = peakRss / messageSize;
        state.counters["decoded_MB"] = decoded / mb;
    }
}

}  // namespace

BENCHMARK(BM_Parse10MB_Lumo)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Parse10MB_GMime)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Parse1000Small_Lumo)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Parse1000Small_GMime)->Unit(benchmark::kMillisecond);
// One iteration each, since every iteration spawns a child that builds and parses a message with a
// 50,000,000-byte attachment.
BENCHMARK_CAPTURE(BM_PeakMemory50MB, Lumo, "lumo")->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_PeakMemory50MB, GMime, "gmime")->Iterations(1)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv)
{
    g_mime_init();
    int result = 0;
    // "--peak-memory=" is 14 characters, so argv[1] + 14 is the lumo or gmime word. The child path
    // skips the benchmark library and returns MeasurePeak's status.
    if (argc == 2 && std::strncmp(argv[1], "--peak-memory=", 14) == 0) {
        result = MeasurePeak(argv[1] + 14);
    } else {
        benchmark::Initialize(&argc, argv);
        benchmark::RunSpecifiedBenchmarks();
        benchmark::Shutdown();
    }
    g_mime_shutdown();
    return result;
}
