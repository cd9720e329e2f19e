#pragma once
// What every benchmark needs to report a figure: the wall time of one run and the median of
// several.
#include <algorithm>
#include <chrono>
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

} // namespace bench
