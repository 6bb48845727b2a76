// Every browser runs a host of its own, yet a disconnect in one has to cancel a connect that is pending in another.
// So each disconnect rewrites one small file, and a pending connect watches that file for a change.
#pragma once

#include <stop_token>
#include <thread>

#include "cli/browser/messages.hpp"
#include "common/win/handle.hpp"
#include "common/win/path.hpp"

namespace native_host {

struct BrowserStop {
  win::Path path;
  commands::BrowserStopMarker marker;  // all zeros while no browser has ever disconnected
};

Result<BrowserStop> load_browser_stop();
Result<> write_browser_stop(browser::MessageId disconnect_id);

// What a connect needs in order to notice the disconnects that came after it.
struct DisconnectSubscription {
  BrowserStop baseline;
  std::stop_token disconnect_signal;  // this host's own, which works even when the file could not be written

  // A marker that cannot be read counts as changed: in doubt, the VPN stays off.
  bool has_fired() const;
};

// Turns a subscription into an event, for as long as it lives.
class DisconnectWatch {
 public:
  explicit DisconnectWatch(const DisconnectSubscription& subscription);

  const win::Event& fired() const { return fired_; }

 private:
  win::Event fired_;
  std::jthread poller_;
};

}  // namespace native_host
