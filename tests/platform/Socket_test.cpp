/*
 * Tests platform::ClientSocket against loopback listeners: connecting by numeric address or by
 * host name, the order of event callbacks, an echo exchange, time-outs, interruption from another
 * thread, a server closing, and connect failures. Listener opens a socket on a port the system
 * picks and serves one accepted connection on its own thread; Recorder turns callbacks into a list
 * of event names plus the last error. Each test builds a socket, sets events, address and port,
 * then Open and reads or writes, checking both the thrown SocketError and the recorded events.
 */
#include "platform/Socket.h"
#include "platform/PlatformError.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;

// A loopback listener on a free port; `serve` runs on its own thread with the
// accepted connection.
class Listener {
public:
    // The zeroed address leaves the port at 0, so bind picks a free one. Any failure leaves fd_ at
    // -1, which Ok reports; the thread accepts exactly one connection.
    Listener(int family, std::function<void(int)> serve) : family_(family)
    {
        fd_ = socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd_ < 0)
            return;
        sockaddr_storage storage{};
        socklen_t length = 0;
        if (family == AF_INET) {
            auto* address = reinterpret_cast<sockaddr_in*>(&storage);
            address->sin_family = AF_INET;
            address->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            length = sizeof *address;
        } else {
            auto* address = reinterpret_cast<sockaddr_in6*>(&storage);
            address->sin6_family = AF_INET6;
            address->sin6_addr = in6addr_loopback;
            length = sizeof *address;
        }
        if (bind(fd_, reinterpret_cast<sockaddr*>(&storage), length) != 0 || listen(fd_, 4) != 0) {
            close(fd_);
            fd_ = -1;
            return;
        }
        // Reads back the port that bind chose.
        getsockname(fd_, reinterpret_cast<sockaddr*>(&storage), &length);
        port_ = ntohs(family == AF_INET ? reinterpret_cast<sockaddr_in*>(&storage)->sin_port
                                        : reinterpret_cast<sockaddr_in6*>(&storage)->sin6_port);
        // The thread captures this, so a Listener must stay where it was built for as long as the
        // thread runs.
        thread_ = std::thread([this, serve = std::move(serve)] {
            int client = accept(fd_, nullptr, nullptr);
            if (client < 0)
                return;
            serve(client);
            close(client);
        });
    }
    // close comes after join so the accepting thread never works on a descriptor that is already
    // closed.
    ~Listener()
    {
        if (fd_ >= 0)
            shutdown(fd_, SHUT_RDWR);
        if (thread_.joinable())
            thread_.join();
        if (fd_ >= 0)
            close(fd_);
    }
    bool Ok() const { return fd_ >= 0; }
    std::uint16_t Port() const { return port_; }
    const char* Address() const { return family_ == AF_INET ? "127.0.0.1" : "::1"; }

private:
    int family_;
    int fd_ = -1;
    std::uint16_t port_ = 0;
    std::thread thread_;
};

// Sends back each chunk until the client closes or an error occurs; MSG_NOSIGNAL turns a write to
// a closed peer into an error return instead of SIGPIPE.
void Echo(int client)
{
    char buffer[256];
    ssize_t got;
    while ((got = recv(client, buffer, sizeof buffer, 0)) > 0)
        send(client, buffer, static_cast<std::size_t>(got), MSG_NOSIGNAL);
}

// Keeps the connection open and says nothing until the client goes away.
void Silent(int client)
{
    char buffer[64];
    while (recv(client, buffer, sizeof buffer, 0) > 0) {
    }
}

// Events keeps callbacks in call order; the error callback also stores the code and text it
// received.
struct Recorder {
    std::vector<std::string> events;
    int errorCode = 0;
    std::string errorText;

    platform::ByteStream::Events Events()
    {
        // Positional order: lookup, connecting, connect, disconnect, error.
        return {[this] { events.push_back("lookup"); }, [this] { events.push_back("connecting"); },
                [this] { events.push_back("connect"); }, [this] { events.push_back("disconnect"); },
                [this](int code, const std::string& text) {
                    events.push_back("error");
                    errorCode = code;
                    errorText = text;
                }};
    }
};

class SocketByFamily : public ::testing::TestWithParam<int> {};

TEST_P(SocketByFamily, NumericAddressConnectsExchangesAndCloses)
{
    Listener listener(GetParam(), Echo);
    if (!listener.Ok())
        GTEST_SKIP() << "no loopback for this address family";
    platform::ClientSocket socket;
    Recorder recorder;
    socket.SetEvents(recorder.Events());
    socket.SetAddress(listener.Address());
    socket.SetPort(listener.Port());
    socket.Open();
    ASSERT_TRUE(socket.Connected());
    EXPECT_TRUE(socket.NoDelay()) << "a short last write must not wait for the previous one's acknowledgement";
    socket.Write("hello\r\n");
    std::string received;
    char buffer[4];
    // The 4-byte buffer forces at least two reads for the 7 bytes, so Read may return fewer bytes
    // than asked.
    while (received.size() < 7)
        received.append(buffer, socket.Read(buffer, sizeof buffer));
    EXPECT_EQ(received, "hello\r\n");
    socket.Close();
    // Closing twice is allowed and produces a single disconnect event.
    socket.Close();
    EXPECT_FALSE(socket.Connected());
    // A numeric address needs no lookup, so no lookup event appears.
    EXPECT_EQ(recorder.events, (std::vector<std::string>{"connecting", "connect", "disconnect"}));
}

INSTANTIATE_TEST_SUITE_P(Loopback, SocketByFamily, ::testing::Values(AF_INET, AF_INET6),
                         [](const auto& param) { return param.param == AF_INET ? "IPv4" : "IPv6"; });

TEST(Socket, HostNameIsLookedUpFirst)
{
    Listener listener(AF_INET, Echo);
    ASSERT_TRUE(listener.Ok());
    platform::ClientSocket socket;
    Recorder recorder;
    socket.SetEvents(recorder.Events());
    socket.SetHost("localhost");
    socket.SetPort(listener.Port());
    socket.Open();
    EXPECT_TRUE(socket.Connected());
    EXPECT_EQ(recorder.events, (std::vector<std::string>{"lookup", "connecting", "connect"}));
}

// The time-out is set before Open and applies to reads; the error event fires before the exception
// reaches the caller.
TEST(Socket, SilentServerTimesOutWithErrorEventFirst)
{
    Listener listener(AF_INET, Silent);
    ASSERT_TRUE(listener.Ok());
    platform::ClientSocket socket;
    Recorder recorder;
    socket.SetEvents(recorder.Events());
    socket.SetAddress("127.0.0.1");
    socket.SetPort(listener.Port());
    socket.SetTimeout(200ms);
    socket.Open();
    char buffer[16];
    try {
        socket.Read(buffer, sizeof buffer);
        FAIL() << "a silent server must time out";
    } catch (const platform::SocketError& error) {
        EXPECT_EQ(error.ErrorCode(), ETIMEDOUT);
        EXPECT_NE(std::string(error.what()).find("sent nothing for 200 ms"), std::string::npos) << error.what();
    }
    EXPECT_EQ(recorder.events.back(), "error");
    EXPECT_EQ(recorder.errorCode, ETIMEDOUT);
    socket.Close();
}

TEST(Socket, InterruptWakesABlockedReadAndEveryLaterWait)
{
    Listener listener(AF_INET, Silent);
    ASSERT_TRUE(listener.Ok());
    platform::ClientSocket socket;
    socket.SetAddress("127.0.0.1");
    socket.SetPort(listener.Port());
    socket.Open();
    // The time-out is far longer than the test may take: only the interruption ends the read.
    socket.SetTimeout(60s);
    // Interrupt is called from another thread while the main thread is blocked in Read.
    std::thread stopper([&socket] {
        std::this_thread::sleep_for(100ms);
        socket.Interrupt();
    });
    char buffer[16];
    try {
        socket.Read(buffer, sizeof buffer);
        ADD_FAILURE() << "an interrupted read must fail";
    } catch (const platform::SocketError& error) {
        EXPECT_EQ(error.ErrorCode(), ECANCELED);
        EXPECT_NE(std::string(error.what()).find("was interrupted"), std::string::npos) << error.what();
    }
    stopper.join();
    // The interruption persists: later reads fail, and even Open after Close refuses.
    EXPECT_THROW(socket.Read(buffer, sizeof buffer), platform::SocketError);
    socket.Close();
    EXPECT_THROW(socket.Open(), platform::SocketError);
}

TEST(Socket, ServerClosingIsAFailureNotAnEmptyRead)
{
    // The server sends three bytes, returns, and the listener thread closes the connection.
    Listener listener(AF_INET, [](int client) { send(client, "bye", 3, MSG_NOSIGNAL); });
    ASSERT_TRUE(listener.Ok());
    platform::ClientSocket socket;
    socket.SetAddress("127.0.0.1");
    socket.SetPort(listener.Port());
    socket.Open();
    std::string received;
    char buffer[16];
    try {
        for (;;)
            received.append(buffer, socket.Read(buffer, sizeof buffer));
    } catch (const platform::SocketError& error) {
        // After the three bytes the close is reported as ECONNRESET instead of a zero-length read.
        EXPECT_EQ(error.ErrorCode(), ECONNRESET);
        EXPECT_NE(std::string(error.what()).find("closed the connection"), std::string::npos);
    }
    EXPECT_EQ(received, "bye");
}

TEST(Socket, ConnectFailuresCarryTheSystemsText)
{
    // A port that was free a moment ago: nothing listens there.
    std::uint16_t freePort;
    {
        // The probe's one connection lets its accept return so the destructor can join; the port
        // is free again once the block ends.
        Listener probe(AF_INET, [](int) {});
        ASSERT_TRUE(probe.Ok());
        freePort = probe.Port();
        platform::ClientSocket wake;  // lets the probe's accept return
        wake.SetAddress("127.0.0.1");
        wake.SetPort(freePort);
        wake.Open();
    }
    struct Case {
        const char* name;
        bool numeric;
        const char* where;
        const char* text;
    };
    const Case cases[] = {
        {"refused", true, "127.0.0.1", "Connection refused"},
        {"unknown host", false, "no-such-host.invalid", "cannot look up no-such-host.invalid"},
        {"bad numeric address", true, "300.1.2.3", "cannot use the address"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        platform::ClientSocket socket;
        Recorder recorder;
        socket.SetEvents(recorder.Events());
        c.numeric ? socket.SetAddress(c.where) : socket.SetHost(c.where);
        socket.SetPort(freePort);
        const auto start = std::chrono::steady_clock::now();
        try {
            socket.Open();
            ADD_FAILURE() << "connect must fail";
        } catch (const platform::SocketError& error) {
            EXPECT_NE(std::string(error.what()).find(c.text), std::string::npos) << error.what();
            // The error callback receives the same text and code as the exception.
            EXPECT_EQ(recorder.errorText, error.what());
            EXPECT_EQ(recorder.errorCode, error.ErrorCode());
        }
        // Each failure has to arrive within 20 seconds.
        EXPECT_LT(std::chrono::steady_clock::now() - start, 20s);
        EXPECT_FALSE(socket.Connected());
    }
}

TEST(Socket, ReadAndWriteOnAClosedSocketFail)
{
    platform::ClientSocket socket;
    char buffer[4];
    // A socket that was never opened refuses both reading and writing.
    EXPECT_THROW(socket.Read(buffer, sizeof buffer), platform::SocketError);
    EXPECT_THROW(socket.Write("x"), platform::SocketError);
}

TEST(Socket, LocalHostNameIsNotEmpty)
{
    EXPECT_FALSE(platform::LocalHostName().empty());
}

}  // namespace
