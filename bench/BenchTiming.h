#pragma once
// Timing shared by the benchmarks: medians of runs, ours and bare taken in
// turns so that drift of the machine falls on both sides alike.
#include <QElapsedTimer>
#include <algorithm>
#include <functional>
#include <vector>

namespace bench {

inline double elapsedMs(const std::function<void()>& f)
{
    QElapsedTimer t;
    t.start();
    f();
    return double(t.nsecsElapsed()) / 1e6;
}

inline double median(std::vector<double> v)
{
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

inline double medianOf(int runs, const std::function<void()>& f)
{
    std::vector<double> v;
    for (int i = 0; i < runs; ++i)
        v.push_back(elapsedMs(f));
    return median(v);
}

struct Medians {
    double ours = 0, bare = 0;
};

// runs of each side, the first side alternating; before(isOurs), when given,
// runs untimed ahead of each timed run (a reset).
inline Medians interleaved(int runs, const std::function<void()>& ours, const std::function<void()>& bare,
                           const std::function<void(bool)>& before = {})
{
    std::vector<double> o, b;
    for (int i = 0; i < runs; ++i) {
        const bool oursFirst = i % 2 == 0;
        for (int side = 0; side < 2; ++side) {
            const bool isOurs = (side == 0) == oursFirst;
            if (before)
                before(isOurs);
            (isOurs ? o : b).push_back(elapsedMs(isOurs ? ours : bare));
        }
    }
    return {median(o), median(b)};
}

} // namespace bench
