#pragma once

#include "app/Worker.h"

#include <QStringList>

#include <iosfwd>

namespace gui {

// What "vendalorn --help" prints.
extern const char* const kUsage;

// The program after QApplication exists: args are the arguments after the
// program's name. It enters the working folder (-C DIR), takes the folder's
// run lock, builds the front-end with the given workers, shows the main
// window and runs the event loop until the window is closed. A start-up
// failure is shown in an error box and written to err; the result is then 2.
int RunProgram(const QStringList& args, app::WorkerFactory& workers, std::ostream& out, std::ostream& err);

}  // namespace gui
