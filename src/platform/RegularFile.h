#pragma once

#include <string>

namespace platform {

// Reads the whole content of a regular file into bytes. The file is opened
// without blocking and checked on the open descriptor, so that a FIFO, a
// device or a folder in its place is refused at once instead of holding the
// caller in open() or read() for ever. On failure the answer is false and
// reason says why ("it is a folder", "it is not a regular file", or the
// system's text), for the caller's own message.
bool ReadRegularFile(const std::string& path, std::string& bytes, std::string& reason);

}  // namespace platform
