// The speed tests in flight, by message ID, so that the browser can cancel them.
#pragma once

#include <map>
#include <memory>
#include <optional>

#include "cli/browser/messages.hpp"
#include "common/base/guarded.hpp"
#include "common/win/handle.hpp"

namespace native_host {

class PendingGuard;

class PendingRequests {
 public:
  // Nothing while another request has that ID.
  std::optional<PendingGuard> register_request(browser::MessageId id);

  // Whether there was such a request. If so, it is certain to end as cancelled.
  bool cancel(browser::MessageId id);

 private:
  friend PendingGuard;
  using CancelSignal = std::shared_ptr<const win::Event>;

  base::Guarded<std::map<browser::MessageId, CancelSignal>> signals_;
};

// One request's entry, which lasts no longer than this.
class PendingGuard {
 public:
  PendingGuard(PendingGuard&&) = default;
  ~PendingGuard() { close(); }

  const win::Event& cancel_signal() const { return *signal_; }

  // From here on no cancel finds the request, so `cancel_signal` has its final state.
  void close() const;

 private:
  friend PendingRequests;
  PendingGuard(PendingRequests& requests, browser::MessageId id, PendingRequests::CancelSignal signal)
      : requests_(requests), id_(id), signal_(std::move(signal)) {}

  PendingRequests& requests_;
  browser::MessageId id_;
  PendingRequests::CancelSignal signal_;
};

}  // namespace native_host
