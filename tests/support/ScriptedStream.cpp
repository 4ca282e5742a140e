/*
 * Implements a scripted peer behind the byte-stream interface: the builder calls append Steps to a
 * deque, and Read, Write and StartTls consume that deque from the front. Do steps are run by
 * RunActions wherever the front may have changed (on open, around reads, during writes, around
 * TLS), so an action runs right after the step before it. Client bytes build up in unmatched_ and
 * are matched against Client steps bit by bit, so one write can cover several steps or several
 * writes one step. Deviations from the script are only recorded as mismatch texts, while errors
 * the client should see go through the base class's Fail.
 */
#include "ScriptedStream.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace testsupport {

namespace {

// Escapes CR and LF so a mismatch text stays on one line; the 300-character cut counts the escaped
// text, so each "\r\n" uses four characters.
std::string Visible(const std::string& bytes)
{
    std::string shown;
    for (char c : bytes) {
        if (c == '\r')
            shown += "\\r";
        else if (c == '\n')
            shown += "\\n";
        else
            shown += c;
    }
    return shown.size() > 300 ? shown.substr(0, 300) + "..." : shown;
}

}  // namespace

ScriptedStream& ScriptedStream::Server(const std::string& bytes, std::size_t chunk)
{
    // Chunk 0 means the whole text in one step; the max with 1 keeps the loop step nonzero.
    // Server("") adds no step at all, and 10 bytes with chunk 4 give steps of 4, 4 and 2 bytes.
    if (chunk == 0)
        chunk = std::max<std::size_t>(bytes.size(), 1);
    for (std::size_t at = 0; at < bytes.size(); at += chunk)
        steps_.push_back({Step::Kind::Server, bytes.substr(at, chunk), {}, 0});
    return *this;
}

ScriptedStream& ScriptedStream::Client(const std::string& bytes)
{
    steps_.push_back({Step::Kind::Client, bytes, {}, 0});
    return *this;
}

ScriptedStream& ScriptedStream::Silence()
{
    steps_.push_back({Step::Kind::Silence, {}, {}, 0});
    return *this;
}

ScriptedStream& ScriptedStream::Endless(const std::string& bytes)
{
    steps_.push_back({Step::Kind::Endless, bytes, {}, 0});
    return *this;
}

ScriptedStream& ScriptedStream::Do(std::function<void()> action)
{
    steps_.push_back({Step::Kind::Do, {}, std::move(action), 0});
    return *this;
}

ScriptedStream& ScriptedStream::Tls(int errorCode)
{
    steps_.push_back({Step::Kind::Tls, {}, {}, errorCode});
    return *this;
}

ScriptedStream& ScriptedStream::RefuseConnect(int errorCode)
{
    // Adds no step: every later Open fails with this code until the object goes.
    refuseCode_ = errorCode;
    return *this;
}

void ScriptedStream::Open()
{
    // Counted before the refusal check, so refused attempts count as opens too.
    ++openCount_;
    if (!Host().empty())
        RaiseLookup();
    RaiseConnecting();
    if (refuseCode_ != 0)
        Fail(refuseCode_,
             std::string("Socket error: cannot connect to ") + PeerName() + " (" + std::strerror(refuseCode_) + ")");
    connected_ = true;
    // With implicit TLS the stream counts as encrypted from the connect on, without any Tls step.
    encrypted_ = ByteStream::Tls().Mode == platform::TlsMode::Implicit;
    RaiseConnect();
    // Do steps at the head of the script run as soon as the connection is up.
    RunActions();
}

void ScriptedStream::Close()
{
    // A second Close raises no second disconnect event; StartTls calls Close before failing a
    // handshake.
    if (!connected_)
        return;
    connected_ = false;
    encrypted_ = false;
    RaiseDisconnect();
}

std::size_t ScriptedStream::Read(char* buffer, std::size_t size)
{
    // Counted before any check, so failing reads are counted as well.
    ++readCount_;
    if (!connected_)
        Fail(ENOTCONN, "Socket error: read from a closed connection");
    // Leading Do steps are run first so that the front is a step that decides this read.
    RunActions();
    if (steps_.empty())
        Fail(ECONNRESET, "Socket error: the server " + PeerName() + " closed the connection");
    Step& step = steps_.front();
    if (step.kind == Step::Kind::Silence) {
        // The Silence step is popped before Fail, so only one read times out and the next read
        // goes on with the following step.
        steps_.pop_front();
        Fail(ETIMEDOUT, "Socket error: the server " + PeerName() + " sent nothing for " +
                            std::to_string(Timeout().count()) + " ms (" + std::strerror(ETIMEDOUT) + ")");
    }
    // A Tls or Client step at the front stays in place; the read times out and the mismatch is
    // recorded.
    if (step.kind == Step::Kind::Tls) {
        Mismatch("the client read where it should have started TLS");
        Fail(ETIMEDOUT, "Socket error: scripted server waits for the TLS handshake");
    }
    if (step.kind == Step::Kind::Client) {
        Mismatch("the client read while the server waited for \"" + Visible(step.bytes) + "\"; unmatched so far: \"" +
                 Visible(unmatched_) + "\"");
        Fail(ETIMEDOUT, "Socket error: scripted server waits for the client");
    }
    if (step.kind == Step::Kind::Endless) {
        // Fills the whole buffer by cycling through the bytes from endlessAt_; the step is never
        // popped. With "ab", endlessAt_ 1 and size 3 the read gives "bab".
        for (std::size_t at = 0; at < size; ++at)
            buffer[at] = step.bytes[(endlessAt_ + at) % step.bytes.size()];
        endlessAt_ += size;
        served_ += size;
        return size;
    }
    // A read never spans two steps, so the chunk boundaries set by Server are what the client
    // sees.
    const std::size_t count = std::min(size, step.bytes.size());
    served_ += count;
    std::memcpy(buffer, step.bytes.data(), count);
    step.bytes.erase(0, count);
    // Running the actions as soon as the last byte is served means a Do after a Server step fires
    // before the client's next call.
    if (step.bytes.empty()) {
        steps_.pop_front();
        RunActions();
    }
    return count;
}

void ScriptedStream::Write(std::string_view bytes)
{
    if (!connected_)
        Fail(ENOTCONN, "Socket error: write to a closed connection");
    // Every write is recorded, matched or not.
    written_.append(bytes);
    writes_.emplace_back(bytes);
    unmatched_.append(bytes);
    // Loops so one write can satisfy several Client steps: with Client("A\r\n") then
    // Client("B\r\n"), a single write "A\r\nB\r\n" takes both.
    while (!unmatched_.empty()) {
        RunActions();
        // No Client step waiting: the whole remainder is noted once and dropped.
        if (steps_.empty() || steps_.front().kind != Step::Kind::Client) {
            Mismatch("unexpected client bytes \"" + Visible(unmatched_) + "\"");
            unmatched_.clear();
            return;
        }
        const std::string& expected = steps_.front().bytes;
        const std::size_t common = std::min(expected.size(), unmatched_.size());
        // Only the common prefix is compared; on a difference both the Client step and the pending
        // bytes are dropped so the script can go on.
        if (expected.compare(0, common, unmatched_, 0, common) != 0) {
            Mismatch("the client sent \"" + Visible(unmatched_) + "\" where \"" + Visible(expected) +
                     "\" was expected");
            steps_.pop_front();
            unmatched_.clear();
            return;
        }
        if (common < expected.size())
            return;  // a prefix of the expected bytes; the rest may follow in the next write
        // Only the matched part is removed; what is left is checked against the next step.
        unmatched_.erase(0, common);
        steps_.pop_front();
        RunActions();
    }
}

void ScriptedStream::StartTls()
{
    RunActions();
    if (steps_.empty() || steps_.front().kind != Step::Kind::Tls) {
        Mismatch("the client started TLS where the script did not expect it");
        Fail(EPROTO, "TLS error: scripted server expects no TLS handshake here");
    }
    const int errorCode = steps_.front().errorCode;
    steps_.pop_front();
    // A failing handshake closes the connection first, raising the disconnect event, and then
    // fails with the scripted code.
    if (errorCode != 0) {
        Close();
        Fail(errorCode,
             "TLS error: the scripted handshake with " + PeerName() + " failed (" + std::strerror(errorCode) + ")");
    }
    encrypted_ = true;
    RunActions();
}

void ScriptedStream::RunActions()
{
    while (!steps_.empty() && steps_.front().kind == Step::Kind::Do) {
        // The action is moved out and its step popped before the call, so an action that calls
        // back into the stream no longer finds itself at the front.
        auto action = std::move(steps_.front().action);
        steps_.pop_front();
        action();
    }
}

void ScriptedStream::Mismatch(const std::string& text)
{
    mismatches_.push_back(text);
}

}  // namespace testsupport
