// Latency samples and their percentiles.
#pragma once
#include <cstdint>
#include <vector>

namespace bench {

struct Percentiles {
    double p50_us = 0, p90_us = 0, p99_us = 0, max_us = 0;
};

// Nearest-rank percentiles of latencies in nanoseconds; sorts them.
Percentiles percentiles(std::vector<std::int64_t>& latencies_ns);

}  // namespace bench
