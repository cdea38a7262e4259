/*
 * Reads one named field of this process's /proc/self/status as a number.
 */
#include "util/ProcessStatusUnt.h"

#include <fstream>
#include <string>

namespace nuv {

long ProcessStatusValue(const char* aKey) {
    std::ifstream status("/proc/self/status");
    std::string line;
    const std::string key = std::string(aKey) + ":";
    // The key must start the line, colon included; stol skips the padding before the number.
    while (std::getline(status, line))
        if (line.rfind(key, 0) == 0) return std::stol(line.substr(key.size()));
    return -1;
}

}  // namespace nuv
