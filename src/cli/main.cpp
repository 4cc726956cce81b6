#include "cli/Commands.h"
#include "common/Paths.h"

#include <iostream>

int main(int argc, char** argv)
{
    std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
    const int code = tavro::RunCli(args, std::cout, std::cerr);
    tavro::RemoveTempDirectory();
    return code;
}
