/*
 * Answers --help, -h and --version on standard output before any display is opened. Otherwise it
 * builds the Qt application and the worker factory and runs the program.
 */
#include "gui/Program.h"
#include "workers/WorkerFactory.h"

#include "Version.h"

#include <QApplication>

#include <cstring>
#include <iostream>

int main(int argc, char** argv)
{
    // Help and the version need no display.
    for (int i = 1; i < argc; ++i)
        if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
            std::cout << gui::kUsage;
            return 0;
        }
    for (int i = 1; i < argc; ++i)
        if (std::strcmp(argv[i], "--version") == 0) {
            std::cout << "vendalorn " << build::kVersion << "\n";
            return 0;
        }
    QApplication application(argc, argv);
    const auto workers = workers::MakeWorkerFactory();
    // mid(1) drops the program's own name.
    return gui::RunProgram(QApplication::arguments().mid(1), *workers, std::cout, std::cerr);
}
