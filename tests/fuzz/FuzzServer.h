#pragma once

#include "platform/ByteStream.h"

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <string>

namespace fuzzsupport {

// A server behind the byte-stream seam that answers every read with the next
// bytes of the fuzz input, in reads of changing size (one byte at a time
// included), and closes the connection when the input is used up. What the
// client writes is dropped: a reply reader must cope with any answer to any
// command.
class FuzzServer : public platform::ByteStream {
public:
    FuzzServer(const std::uint8_t* data, std::size_t size) : data_(reinterpret_cast<const char*>(data)), size_(size) {}

    void Open() override
    {
        connected_ = true;
        RaiseConnect();
    }
    void Close() override
    {
        if (connected_) {
            connected_ = false;
            RaiseDisconnect();
        }
    }
    bool Connected() const override { return connected_; }

    std::size_t Read(char* buffer, std::size_t size) override
    {
        if (!connected_ || at_ == size_)
            Fail(ECONNRESET, "the fuzz server closed the connection");
        static constexpr std::size_t kChunks[] = {1, 3, 64, 2, 512, 7, 4096};
        std::size_t count = kChunks[reads_++ % std::size(kChunks)];
        count = std::min({count, size, size_ - at_});
        std::memcpy(buffer, data_ + at_, count);
        at_ += count;
        return count;
    }

    void Write(std::string_view) override
    {
        if (!connected_)
            Fail(EPIPE, "the fuzz server closed the connection");
    }

private:
    const char* data_;
    std::size_t size_;
    std::size_t at_ = 0;
    std::size_t reads_ = 0;
    bool connected_ = false;
};

}  // namespace fuzzsupport
