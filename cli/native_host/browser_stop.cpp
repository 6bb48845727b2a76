#include "cli/native_host/browser_stop.hpp"

#include <knownfolders.h>

#include <algorithm>

#include "common/base/bytes.hpp"
#include "common/win/clock.hpp"
#include "common/win/environment.hpp"
#include "common/win/file.hpp"

namespace native_host {
namespace {

using commands::BrowserStopMarker;

constexpr auto marker_poll = 150ms;

Result<win::Path> browser_stop_path() {
  const win::Path folder = TRY(win::known_folder(FOLDERID_LocalAppData)) / R"(Quenderwick\browser-host)";
  TRY(win::create_directories(folder));
  return folder / "browser-stop";
}

Result<BrowserStopMarker> read_browser_stop(const win::Path& path) {
  BrowserStopMarker marker{};
  const auto bytes = TRY(win::if_found(win::read_file(path, marker.size())));
  if (!bytes) return marker;
  if (bytes->size() < marker.size()) return fail("failed to fill whole buffer");
  std::ranges::copy(*bytes, marker.begin());
  return marker;
}

// The writer's process ID in 32 bits and the time in 128.
std::string encode_marker(std::uint32_t pid, std::uint64_t nanoseconds) {
  std::string bytes;
  base::append_le(bytes, pid);
  base::append_le(bytes, nanoseconds);
  base::append_le(bytes, std::uint64_t{0});
  return bytes;
}

}  // namespace

Result<BrowserStop> load_browser_stop() {
  win::Path path = TRY(browser_stop_path());
  const BrowserStopMarker marker = TRY(read_browser_stop(path));
  return BrowserStop{std::move(path), marker};
}

// Moved into place, so that a reader sees the whole of the old marker or the whole of the new.
Result<> write_browser_stop(browser::MessageId disconnect_id) {
  const win::Path path = TRY(browser_stop_path());
  const auto now = win::precise_unix_time();
  if (!now) return fail(win::os_error(ERROR_INVALID_TIME));
  const std::uint32_t pid = GetCurrentProcessId();
  const win::Path temporary = path + fmt::format(".{}-{}-{}", pid, disconnect_id, now->count());

  win::Handle file = TRY(win::create_new_file(temporary));
  auto written = win::write_all(file.get(), encode_marker(pid, now->count()));
  file.reset();
  if (written) {
    written =
        win::replace_file_patiently(temporary, path, {15ms, 30ms, 60ms, 120ms, 200ms, 300ms}, win::system_clock());
  }
  if (!written) win::delete_file(temporary).ignore();
  return written;
}

bool DisconnectSubscription::has_fired() const {
  return disconnect_signal.stop_requested() || read_browser_stop(baseline.path).ok() != baseline.marker;
}

DisconnectWatch::DisconnectWatch(const DisconnectSubscription& subscription) {
  // Looked at before anything else happens: a connect that is cancelled already must not start the application.
  if (subscription.has_fired()) {
    fired_.set();
    return;
  }
  poller_ = std::jthread([this, &subscription](std::stop_token done) {
    const std::stop_callback at_once(subscription.disconnect_signal, [this] { fired_.set(); });
    // Not base::retry_for: this poll has no limit of its own, and ends the moment its token is stopped.
    while (win::system_clock().sleep(marker_poll, done)) {
      if (subscription.has_fired()) return fired_.set();
    }
  });
}

}  // namespace native_host
