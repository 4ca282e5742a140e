#pragma once

#include "app/Clock.h"
#include "app/Config.h"

#include <string>

namespace app {

// The folder below root for a cycle that started on day: root itself, or
// root/yyyy, root/yyyy/mm or root/yyyy/mm/dd by type (dtNoSub, dtYear,
// dtMonth, dtDay). Foreign-mail copies and the sent and failed outbox files
// are filed this way.
std::string DatedFolder(const std::string& root, enDirType type, const LocalTime& day);

}  // namespace app
