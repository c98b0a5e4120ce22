/*
 * Sorts latency samples and reads nearest-rank percentiles from them in microseconds; no samples
 * give all zeros.
 */
#include "stats.h"

#include <algorithm>
#include <cmath>

namespace bench {

static double rank_us(const std::vector<std::int64_t>& sorted, double p) {
    // With 5 samples and p = 0.50, ceil(2.5) is rank 3, index 2.
    auto rank = static_cast<std::size_t>(std::ceil(p * static_cast<double>(sorted.size())));
    return static_cast<double>(sorted[std::max<std::size_t>(rank, 1) - 1]) / 1000.0;
}

Percentiles percentiles(std::vector<std::int64_t>& latencies_ns) {
    if (latencies_ns.empty()) return {};
    std::sort(latencies_ns.begin(), latencies_ns.end());
    return {rank_us(latencies_ns, 0.50), rank_us(latencies_ns, 0.90), rank_us(latencies_ns, 0.99),
            static_cast<double>(latencies_ns.back()) / 1000.0};
}

}  // namespace bench
