#pragma once

#include "platform/ByteStream.h"

#include <deque>
#include <functional>
#include <string>
#include <vector>

namespace testsupport {

// A scripted server behind the byte-stream interface, for dialogue tests.
// The script is a list of steps taken in order:
//   Server(bytes, chunk)  the next reads deliver these bytes, at most `chunk`
//                         bytes per read (0: all in one read);
//   Client(bytes)         the client must now write exactly these bytes;
//   Silence()             the next read fails as a time-out would;
//   Endless(bytes)        every further read delivers these bytes over and
//                         over (a server that never stops talking);
//   Do(action)            runs the action as soon as the step before it is done
//                         (to cancel an operation in the middle of a dialogue);
//   Tls(errorCode)        the client must now call StartTls; with an error code
//                         the handshake fails with it (0: it succeeds).
// When the script is used up, a read fails as if the server had closed the
// connection. Whatever goes wrong in the dialogue is noted in Mismatches().
class ScriptedStream : public platform::ByteStream {
public:
    ScriptedStream& Server(const std::string& bytes, std::size_t chunk = 0);
    ScriptedStream& Client(const std::string& bytes);
    ScriptedStream& Silence();
    ScriptedStream& Endless(const std::string& bytes);
    ScriptedStream& Do(std::function<void()> action);
    ScriptedStream& Tls(int errorCode = 0);
    // Open fails with this error code instead of connecting.
    ScriptedStream& RefuseConnect(int errorCode);

    void Open() override;
    void Close() override;
    bool Connected() const override { return connected_; }
    std::size_t Read(char* buffer, std::size_t size) override;
    void Write(std::string_view bytes) override;
    void StartTls() override;
    bool Encrypted() const override { return encrypted_; }

    // Everything the client wrote, in order.
    const std::string& Written() const { return written_; }
    // The bytes of each write of the client, in order.
    const std::vector<std::string>& Writes() const { return writes_; }
    // True when every step of the script was taken.
    bool Finished() const { return steps_.empty() && unmatched_.empty(); }
    const std::vector<std::string>& Mismatches() const { return mismatches_; }
    int OpenCount() const { return openCount_; }
    int ReadCount() const { return readCount_; }
    // How many bytes the client has read so far.
    std::size_t BytesServed() const { return served_; }

private:
    struct Step {
        enum class Kind { Server, Client, Silence, Do, Tls, Endless };
        Kind kind;
        std::string bytes;
        std::function<void()> action;
        int errorCode = 0;
    };

    void RunActions();
    void Mismatch(const std::string& text);

    std::deque<Step> steps_;
    std::string unmatched_;  // client bytes not yet matched against a Client step
    std::string written_;
    std::vector<std::string> writes_;
    std::vector<std::string> mismatches_;
    bool connected_ = false;
    bool encrypted_ = false;
    int refuseCode_ = 0;
    int openCount_ = 0;
    int readCount_ = 0;
    std::size_t served_ = 0;
    std::size_t endlessAt_ = 0;
};

}  // namespace testsupport
