#pragma once

#include <cstdio>
#include <functional>
#include <string>

namespace selvaro {

// Replaces the file at path with what write puts into a new file beside it,
// renamed into place only when everything was written, so a failure (full
// disk, a crash half-way) leaves the old file whole. A file that is
// write-protected (its owner has no write permission) is not replaced, even
// for root. The new file keeps the old one's permissions and owner; a symbolic
// link is followed, not replaced. Answers whether the file was replaced.
bool ReplaceFile(const std::string& path, const std::function<bool(std::FILE*)>& write);

}  // namespace selvaro
