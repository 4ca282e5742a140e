/*
 * Builds the dated folder path for a cycle's day by joining zero-padded year, month and day parts
 * onto root with single slashes.
 */
#include "app/DatedFolder.h"

#include <cstdio>

namespace app {

namespace {

std::string Digits(int value, int width)
{
    char text[16];
    // For example, Month 3 at width 2 gives "03"; a value wider than width is not cut.
    std::snprintf(text, sizeof text, "%0*d", width, value);
    return text;
}

std::string Join(const std::string& folder, const std::string& name)
{
    return !folder.empty() && folder.back() == '/' ? folder + name : folder + "/" + name;
}

}  // namespace

std::string DatedFolder(const std::string& root, enDirType type, const LocalTime& day)
{
    const std::string year = Join(root, Digits(day.Year, 4));
    switch (type) {
    case dtYear:
        return year;
    case dtMonth:
        return Join(year, Digits(day.Month, 2));
    case dtDay:
        return Join(Join(year, Digits(day.Month, 2)), Digits(day.Day, 2));
    default:
        // Any type not handled above, dtNoSub among them, gives root itself.
        return root;
    }
}

}  // namespace app
