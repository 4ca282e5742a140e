#include "datacoders/FileDataHandler.h"

#include "datacoders/MailCodeDecode.h"
#include "platform/Mask.h"
#include "platform/PlatformError.h"
#include "platform/RegularFile.h"

#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string_view>

namespace {

bool ReadAll(std::istream& in, std::string& content)
{
    // Clears any earlier failure flags and rewinds, so a stream that was already read to its end
    // is read again from its first byte.
    in.clear();
    in.seekg(0, std::ios::beg);
    if (!in)
        return false;
    std::ostringstream buffer;
    buffer << in.rdbuf();
    // An empty file leaves the buffer stream failed without being an error.
    if (in.bad())
        return false;
    content = std::move(buffer).str();
    return true;
}

std::vector<std::string> SplitLines(std::string_view content)
{
    std::vector<std::string> lines;
    std::size_t start = 0;
    // Running i up to size() treats the end as one more line break, so a last line without one is
    // kept: "a\r\nb" gives "a" and "b", and the empty piece between CR and LF is dropped.
    for (std::size_t i = 0; i <= content.size(); ++i) {
        if (i < content.size() && content[i] != '\r' && content[i] != '\n')
            continue;
        if (i > start)
            lines.emplace_back(content.substr(start, i - start));
        start = i + 1;
    }
    return lines;
}

// Splits at tabs the way strtok does: runs of tabs are one separator and
// there are no empty columns.
std::vector<std::string_view> SplitColumns(std::string_view line)
{
    std::vector<std::string_view> columns;
    std::size_t start = 0;
    while (start < line.size()) {
        std::size_t tab = line.find('\t', start);
        if (tab == std::string_view::npos)
            tab = line.size();
        // Skipping empty pieces makes "x\t\ty" two columns, not three.
        if (tab > start)
            columns.push_back(line.substr(start, tab - start));
        start = tab + 1;
    }
    return columns;
}

}  // namespace

int FileDataHandler::ReadLines(const std::string& path, std::istream* file, enCoderType type, const std::string& key,
                               std::vector<std::string>& lines)
{
    std::string content;
    if (file != nullptr) {
        if (!ReadAll(*file, content))
            return kCannotRead;
    } else {
        // Only a regular file is read; a FIFO or a folder counts as a file
        // that cannot be opened.
        std::string reason;
        if (!platform::ReadRegularFile(path, content, reason))
            return kCannotOpen;
    }
    if (type != cdNone) {
        // Truncating before decoding drops whatever follows the first zero byte, while an uncoded
        // file keeps its zeros.
        const std::size_t zero = content.find('\0');
        if (zero != std::string::npos)
            content.resize(zero);
        MailCodeDecode().Decode(content, type, key);
    }
    lines = SplitLines(content);
    return kOk;
}

int FileDataHandler::GetField(const std::string& path, const std::string& name, int row, std::string& value,
                              std::istream* file, enCoderType type, const std::string& key)
{
    std::vector<std::string> lines;
    const int result = ReadLines(path, file, type, key, lines);
    if (result != kOk)
        return result;
    // Row 0 is the names line itself, so it yields the column's own name.
    if (row < 0 || static_cast<std::size_t>(row) >= lines.size())
        return kNotFound;
    const std::vector<std::string_view> names = SplitColumns(lines[0]);
    std::size_t column = 0;
    while (column < names.size() && names[column] != name)
        ++column;
    if (column == names.size())
        return kNotFound;
    const std::vector<std::string_view> fields = SplitColumns(lines[static_cast<std::size_t>(row)]);
    if (column >= fields.size())
        return kNotFound;
    value = std::string(fields[column]);
    return kOk;
}

int FileDataHandler::FindByMask(const std::vector<std::string>& names, const std::string& mask, std::string& first)
{
    if (names.empty())
        return kNotFound;
    try {
        const platform::Mask matcher(mask);
        bool found = false;
        for (const std::string& name : names) {
            if (!matcher.Matches(name))
                continue;
            // Stops at the second match, while first still holds the earlier one.
            if (found)
                return kSeveral;
            first = name;
            found = true;
        }
        return found ? kOk : kNotFound;
    } catch (const platform::MaskError&) {
        return kMaskError;
    }
}
