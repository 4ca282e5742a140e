#pragma once

#include "textcoders/CoderType.h"

#include <iosfwd>
#include <string>
#include <vector>

// Reads tab-separated data files (line 0 the column names, each further line
// a row; optionally coded as a whole) and picks a name out of a list by a
// file-name mask. Reports through result codes and raises nothing.
//
// Lines may end in CR LF, LF or CR; empty lines are skipped, so row numbers
// count the non-empty lines. Lines of any length are read whole.
class FileDataHandler {
public:
    static constexpr int kOk = 0;
    static constexpr int kCannotOpen = 1;
    static constexpr int kCannotRead = 2;
    static constexpr int kNotFound = 4;   // no such row or column; no name matches
    static constexpr int kSeveral = 5;    // more than one name matches
    static constexpr int kMaskError = 6;  // the mask is malformed

    // Reads the whole file (the given stream from its start, or else the path)
    // and splits it into its non-empty lines, after decoding it as a whole
    // when type is not cdNone (a coded file is taken up to its first zero byte).
    static int ReadLines(const std::string& path, std::istream* file, enCoderType type, const std::string& key,
                         std::vector<std::string>& lines);

    // The column called name (byte for byte) of line row (1 is the first row).
    // Columns are split at runs of tabs, so empty fields do not exist. value is
    // set only on success.
    static int GetField(const std::string& path, const std::string& name, int row, std::string& value,
                        std::istream* file, enCoderType type, const std::string& key);

    // kOk with the one name that matches the mask, kSeveral with the first of
    // several, kNotFound when none does, kMaskError for a malformed mask.
    static int FindByMask(const std::vector<std::string>& names, const std::string& mask, std::string& first);
};
