#include "server/cli/program_entry.h"
#include "server/platform/startup.h"

#include <string_view>
#include <vector>

int main(int argc, char** argv) {
    // Before anything else may open a descriptor or write to one.
    tarnwick::server::platform::prepareProcess();

    std::vector<std::string_view> arguments;
    for (int index = 1; index < argc; ++index) {
        arguments.emplace_back(argv[index]);
    }
    return tarnwick::server::runProgram(arguments);
}
