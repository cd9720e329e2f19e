#pragma once
// Timing work on the real windows: the events it causes (a list drawn, say) are settled inside
// the timing, those of what came before outside it.
#include "benchstats.h"

#include <QApplication>
#include <QElapsedTimer>

#include <functional>
#include <vector>

namespace bench {

// Milliseconds of `work` after `prepare`, the median of `runs`.
inline double timedWithEvents(int runs, const std::function<void()> &prepare, const std::function<void()> &work)
{
    std::vector<double> times;
    for (int i = 0; i < runs; ++i) {
        prepare();
        QApplication::processEvents();
        QElapsedTimer t;
        t.start();
        work();
        QApplication::processEvents();
        times.push_back(double(t.nsecsElapsed()) / 1e6);
    }
    return median(times);
}

} // namespace bench
