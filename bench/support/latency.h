// Latency samples of a call repeated during a measurement, reduced to p50, p99 and max.
#pragma once

#include <algorithm>
#include <cstddef>
#include <vector>

namespace wf::bench {

struct Percentiles {
    std::size_t samples = 0;
    double p50 = 0;
    double p99 = 0;
    double max = 0;
};

// Nearest-rank percentiles; all zero for no sample.
inline Percentiles percentiles(std::vector<double> v) {
    Percentiles p;
    p.samples = v.size();
    if (v.empty()) return p;
    std::sort(v.begin(), v.end());
    auto rank = [&](double q) {
        std::size_t i = static_cast<std::size_t>(q * static_cast<double>(v.size()) + 0.999999);
        return v[std::min(v.size(), std::max<std::size_t>(i, 1)) - 1];
    };
    p.p50 = rank(0.50);
    p.p99 = rank(0.99);
    p.max = v.back();
    return p;
}

}  // namespace wf::bench
