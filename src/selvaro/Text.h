#pragma once

#include <string>
#include <string_view>

namespace selvaro {

// The size every caller-owned buffer is promised to have (see selvaro.h).
constexpr std::size_t kBufferSize = 10000;

// Copies text and its NUL into buffer when they fit in kBufferSize bytes;
// otherwise the buffer gets an empty string and the answer is false.
bool CopyToBuffer(std::string_view text, char* buffer);

// Lower-cases A-Z only; every other byte stays as it is.
std::string ToLowerAscii(std::string_view text);

// Keeps what stands before the last "/", or leaves the text alone when it has none.
void CutAtLastSlash(std::string& path);

}  // namespace selvaro
