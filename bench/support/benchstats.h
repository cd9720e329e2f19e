#pragma once
// What every benchmark needs to report a figure: the wall time of one run and the median of
// several.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

namespace bench {

// Seconds `f` takes.
template <class F>
double seconds(F &&f)
{
    const auto t0 = std::chrono::steady_clock::now();
    f();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// The middle value (the upper one of the two middles for an even count).
inline double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// One figure line, `name: value unit`, with the given number of decimals.
inline void figure(const char *name, double value, const char *unit, int decimals = 3)
{
    std::printf("%s: %.*f %s\n", name, decimals, value, unit);
    std::fflush(stdout);
}

// One ratio line, `name: ratio X (goal Y)`.
inline void ratio(const char *name, double value, double goal)
{
    std::printf("%s: ratio %.2f (goal %.1f)\n", name, value, goal);
    std::fflush(stdout);
}

} // namespace bench
