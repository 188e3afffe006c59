#pragma once

// Reading another process's state from /proc, for tests that check what a
// started process inherited. Header only, no test framework.

#include <sys/types.h>

#include <fstream>
#include <iterator>
#include <sstream>
#include <string>

namespace tarnwick::test {

inline std::string procText(pid_t pid, const char* file) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/" + file);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The value of a "Name:" line of /proc/<pid>/status (such as SigIgn), ""
// when absent.
inline std::string processStatusField(pid_t pid, const std::string& name) {
    std::istringstream lines(procText(pid, "status"));
    std::string line;
    while (std::getline(lines, line)) {
        if (line.rfind(name + ":", 0) == 0) {
            const std::size_t start = line.find_first_not_of(" \t", name.size() + 1);
            return start == std::string::npos ? std::string() : line.substr(start);
        }
    }
    return {};
}

// The session id of a process (field 6 of /proc/<pid>/stat), -1 when unknown.
inline long sessionOf(pid_t pid) {
    const std::string text = procText(pid, "stat");
    const std::size_t close = text.rfind(')');
    if (close == std::string::npos || close + 2 > text.size()) return -1;
    std::istringstream fields(text.substr(close + 2));
    std::string state;
    long parent = 0;
    long group = 0;
    long session = -1;
    fields >> state >> parent >> group >> session;
    return session;
}

}  // namespace tarnwick::test
