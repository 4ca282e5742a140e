/*
 * Runs the command line, without the program name, through cli::Dispatch with the standard streams
 * and returns its result as the exit code.
 */
#include "cli/Command.h"

#include <iostream>

int main(int argc, char** argv)
{
    return cli::Dispatch({argv + 1, argv + argc}, std::cin, std::cout, std::cerr);
}
