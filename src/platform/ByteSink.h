#pragma once

#include <string>
#include <string_view>

namespace platform {

// Where a filter stream (an encoder or decoder that bytes are written through)
// delivers its output. A sink takes all of the bytes it is given or raises.
class ByteSink {
public:
    ByteSink() = default;
    ByteSink(const ByteSink&) = delete;
    ByteSink& operator=(const ByteSink&) = delete;
    virtual ~ByteSink() = default;

    virtual void Write(std::string_view bytes) = 0;
};

// A sink that collects everything in memory.
class StringSink final : public ByteSink {
public:
    void Write(std::string_view bytes) override { text_.append(bytes); }

    const std::string& Text() const { return text_; }
    std::string Take() { return std::move(text_); }

private:
    std::string text_;
};

// Where a stream position query counts from.
enum class SeekOrigin { Beginning, Current, End };

}  // namespace platform
