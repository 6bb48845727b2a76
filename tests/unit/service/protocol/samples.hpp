// Valid records, for tests to spoil one value at a time.
#pragma once

#include "service/protocol/tunnel.hpp"
#include "tests/support/check.hpp"

namespace protocol {

inline const std::string nonce = "0123456789abcdef0123456789abcdef";
inline const std::string pin = nonce + nonce;
inline const std::string sid = "S-1-5-21-7";

inline const ServiceRun sample_run{35, "run-1-" + nonce, 2, 3, "powershell.exe", "p", sid, "c", "l", "s", 4,
                                   5,  "xray.exe"};
inline const TransitionOwner sample_owner{6, 7, R"(C:\app.exe)", sid};
inline const TransitionBarrier sample_barrier{35, "transition-" + nonce, 8};
inline const TunRouteProof sample_proof{"tun0", "172.19.0.1/30", "fdfe::1/126"};

// A change to a valid record, and the error that it must bring; "" where the record must stay valid.
template <class Record>
struct Change {
  void (*apply)(Record&);
  std::string error;
};

template <class Record>
void check_changes(const Record& valid, auto check, std::initializer_list<Change<Record>> changes) {
  CHECK(error_of(check(valid)) == "");
  for (const Change<Record>& change : changes) {
    const auto row = &change - changes.begin();
    CAPTURE(row);
    Record changed = valid;
    change.apply(changed);
    CHECK(error_of(check(changed)) == change.error);
  }
}

}  // namespace protocol
