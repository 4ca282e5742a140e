/*
 * Checks that DatedFolder adds year, year/month or year/month/day levels from the cycle date to a
 * root. Month and day are two digits, a trailing slash on the root is not doubled, and dtNoSub or
 * a type value out of range adds nothing.
 */
#include "app/DatedFolder.h"

#include <gtest/gtest.h>

namespace {

TEST(DatedFolder, AddsTheCycleDateAsFolderLevels)
{
    struct Case {
        std::string root;
        enDirType type;
        std::string folder;
    };
    // Only the date part is used; the time fields play no part in any expected folder.
    const app::LocalTime day{2024, 3, 5, 7, 15, 2};
    // For example, dtMonth on 2024-03-05 gives "/srv/ok/2024/03".
    for (const Case& c : {Case{"/srv/ok", dtNoSub, "/srv/ok"}, Case{"/srv/ok", dtYear, "/srv/ok/2024"},
                          Case{"/srv/ok", dtMonth, "/srv/ok/2024/03"}, Case{"/srv/ok/", dtDay, "/srv/ok/2024/03/05"},
                          Case{"/srv/ok", static_cast<enDirType>(7), "/srv/ok"}}) {
        SCOPED_TRACE(c.folder);
        EXPECT_EQ(app::DatedFolder(c.root, c.type, day), c.folder);
    }
}

}  // namespace
