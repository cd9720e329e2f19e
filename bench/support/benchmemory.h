#pragma once
// The process's memory, for benchmarks that report what a structure holds.
#include <malloc.h>

#include <fstream>
#include <sstream>
#include <string>

namespace bench {

// VmRSS of /proc/self/status in megabytes; 0 where it cannot be read.
inline double residentMegabytes()
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmRSS:", 0) == 0) {
            std::istringstream in(line.substr(6));
            double kb = 0;
            in >> kb;
            return kb / 1024.0;
        }
    }
    return 0;
}

// Bytes the allocator has handed out and not had back, in megabytes: unlike the resident
// size, not hidden by memory freed earlier and reused.
inline double heapMegabytes()
{
    const struct mallinfo2 m = mallinfo2();
    return double(m.uordblks + m.hblkhd) / (1024.0 * 1024.0);
}

} // namespace bench
