// SPDX-License-Identifier: MIT
// Round-trip times counted in buckets about 1 % wide, from 1 us up to some
// 20 s: a fixed few kilobytes however many are counted, and shared by every
// thread of a run (relaxed atomic counts), so that keeping the figures
// costs a thousand threads no more memory than one loop.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>

namespace korvane::bench {

class LatencyHistogram {
public:
    void Add(std::chrono::steady_clock::duration elapsed) {
        const double us = std::chrono::duration<double, std::micro>(elapsed).count();
        const int bucket = us < 1 ? 0 : std::min(kBuckets - 1, static_cast<int>(std::log(us) / kLogStep) + 1);
        counts_[static_cast<std::size_t>(bucket)].fetch_add(1, std::memory_order_relaxed);
    }
    std::uint64_t Count() const {
        std::uint64_t n = 0;
        for (const auto& c : counts_) n += c.load(std::memory_order_relaxed);
        return n;
    }
    // The time below which `fraction` of the counted ones lie, in us (the
    // middle of its bucket); 0 when nothing was counted.
    double PercentileUs(double fraction) const {
        const std::uint64_t total = Count();
        if (total == 0) return 0;
        const auto rank = static_cast<std::uint64_t>(std::ceil(fraction * static_cast<double>(total)));
        std::uint64_t seen = 0;
        for (int i = 0; i < kBuckets; ++i) {
            seen += counts_[static_cast<std::size_t>(i)].load(std::memory_order_relaxed);
            if (seen >= rank) return i == 0 ? 0.5 : std::exp((i - 0.5) * kLogStep);
        }
        return std::exp((kBuckets - 0.5) * kLogStep);
    }

private:
    static constexpr double kLogStep = 0.00995;  // ln(1.01)
    static constexpr int kBuckets = 1700;
    std::array<std::atomic<std::uint32_t>, kBuckets> counts_{};
};

}  // namespace korvane::bench
