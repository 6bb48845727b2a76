// Bytes sent and received by process since the last window. The table is written for every network event of the
// machine, so it has a fixed size and never allocates.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "common/base/saturating.hpp"

namespace net_usage {

struct ProcessBytes {
  std::uint64_t sent = 0;
  std::uint64_t received = 0;

  void operator+=(const ProcessBytes& more) {
    sent = base::saturating_add(sent, more.sent);
    received = base::saturating_add(received, more.received);
  }
  bool operator==(const ProcessBytes&) const = default;
};

struct Sample {
  std::uint32_t pid = 0;
  ProcessBytes bytes;
  bool operator==(const Sample&) const = default;
};

class NetUsageSamples {
 public:
  static constexpr std::size_t max_processes = 4096;

  // In a full table only the processes that it knows still count.
  void add(std::uint32_t pid, const ProcessBytes& bytes) {
    std::size_t bucket = pid * golden_ratio >> (32 - bucket_bits);
    for (; buckets_[bucket] != 0; bucket = (bucket + 1) % buckets_.size()) {
      Sample& known = samples_[buckets_[bucket] - 1];
      if (known.pid == pid) return known.bytes += bytes;
    }
    if (count_ == max_processes) return;
    samples_[count_] = {pid, bytes};
    buckets_[bucket] = ++count_;
  }

  // Leaves the table empty.
  std::vector<Sample> take() {
    std::vector<Sample> taken(samples_.begin(), samples_.begin() + count_);
    buckets_ = {};
    count_ = 0;
    return taken;
  }

 private:
  static constexpr std::uint32_t golden_ratio = 0x9E37'79B9;  // spreads IDs that are all multiples of four
  static constexpr int bucket_bits = 13;                      // twice the processes, so that a probe always ends

  std::array<std::uint16_t, 1 << bucket_bits> buckets_{};  // a position in `samples_` plus one; zero where free
  std::array<Sample, max_processes> samples_{};
  std::uint16_t count_ = 0;
};

}  // namespace net_usage
