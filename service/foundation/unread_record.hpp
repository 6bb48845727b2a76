// A record that lies in the data folder but could not be read for a reason of the machine's: a scanner that holds the
// file for a moment, say. Such a record is not damaged, and so is never salvaged, replaced or deleted on that account.
// Its owner holds it, reads it again after a pause that grows with each failure, and takes it up once it reads. Only a
// record whose own text does not read is damaged.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "common/base/clock.hpp"
#include "common/base/result.hpp"
#include "common/base/retry.hpp"

namespace foundation {

// Where the service gives a refusal of its own a code, that code has the bit set that Windows leaves to applications,
// so that it is never taken for one of the system's.
inline constexpr std::uint32_t own_code_bit = 1U << 29;

// Whether a read failed on the machine's account, and so says nothing about the record's text.
inline bool is_failed_read(const Error& error) {
  return error.code != 0 && (error.code & own_code_bit) == 0;
}

// For a process that has no later in which to read again, such as the uninstall: reads for up to `limit`, while the
// read fails on the machine's account.
template <class Read>
auto read_patiently(base::Clock& clock, base::Duration limit, Read read) {
  return base::retry_for(clock, limit, 1s, read, [](const auto& outcome) { return is_failed_read(outcome.error()); });
}

class UnreadRecord {
 public:
  // Counts the failure and sets when to read again. The line, one for each failure, is for the service log.
  std::string note_failure(std::string_view record, const Error& error, base::Instant now);
  // Counts the failure and sets when to try again, after the pause that it returns.
  base::Duration put_off(base::Instant now);

  bool is_due(base::Instant now) const { return now >= due_; }
  base::Instant due() const { return due_; }

  bool operator==(const UnreadRecord&) const = default;

 private:
  unsigned failures_ = 0;
  base::Instant due_{};
};

}  // namespace foundation
