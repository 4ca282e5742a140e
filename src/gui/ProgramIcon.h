#pragma once

#include <QIcon>

namespace gui {

// The program's icon (window, notification area, about box), built into the program.
QIcon ProgramIcon();

}  // namespace gui
