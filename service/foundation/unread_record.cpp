#include "service/foundation/unread_record.hpp"

#include <algorithm>

namespace foundation {
namespace {

// A scanner's hold lasts a moment, and a longer one costs a read and a line in the log every half a minute.
constexpr base::Duration first_pause = 1s;
constexpr base::Duration longest_pause = 30s;

base::Duration pause_after(unsigned failures) {
  return std::min(first_pause * (1LL << std::min(failures - 1, 5U)), longest_pause);
}

}  // namespace

base::Duration UnreadRecord::put_off(base::Instant now) {
  const base::Duration pause = pause_after(++failures_);
  due_ = now + pause;
  return pause;
}

std::string UnreadRecord::note_failure(std::string_view record, const Error& error, base::Instant now) {
  return fmt::format("{} not read, reading it again in {} s: {}", record, put_off(now) / 1s, error);
}

}  // namespace foundation
