#include "service/lanes/system_tuning/system_tuning.hpp"

#include "common/win/file.hpp"
#include "common/win/registry.hpp"
#include "service/foundation/lane_activity.hpp"
#include "service/foundation/process_identity.hpp"
#include "service/lanes/system_tuning/settings.hpp"
#include "service/lanes/system_tuning/uninstall.hpp"
#include "tests/standins/controls.hpp"
#include "tests/support/data_folder.hpp"
#include "tests/support/fake_clock.hpp"
#include "tests/support/lane_client.hpp"
#include "tests/support/manual_clock.hpp"

namespace system_tuning {
namespace {

using protocol::SystemTuningStatus;
using win::RegistryValue;

const std::atomic<bool>& active = foundation::lane_activity.system_tuning_active;

std::string plan(int number) {
  return fmt::format("{:08}-0000-0000-0000-000000000000", number);
}

std::string usb(int number, std::string_view side) {
  return fmt::format("power/{}/2a737441-1930-4402-8d77-b2bebba308a3/48e6b7a6-50f5-4782-a5d4-53bb8f07e226/{}",
                     plan(number), side);
}

void switch_to_new_plan(int number) {
  knobs::set(usb(number, "ac"), 1);
  knobs::set(usb(number, "dc"), 1);
  knobs::set("power/active", plan(number));
}

void connect_wifi() {
  knobs::set("wlan/0/scan", 1);
  knobs::set("wlan/0/streaming", 0);
  knobs::set("wlan/0/state", 1);
}

// It has a WLAN service, but no adapter.
struct Machine : DataFolder {
  Machine() {
    standin::reset_controls();
    switch_to_new_plan(1);
    knobs::set("power/mode", plan(77));
    knobs::set("wlan/clients", 0);
    MUST(profile.write("NetworkThrottlingIndex", RegistryValue::from_dword(10)));
    MUST(profile.write("SystemResponsiveness", RegistryValue::from_dword(20)));
  }

  Result<SystemTuningStatus> apply(const LaneClient& client) {
    return TRY(lane->handle(protocol::SystemTuningApplyRequest{protocol::current_protocol}, client)).status;
  }

  Result<SystemTuningStatus> restore(const LaneClient& client) {
    return TRY(lane->handle(protocol::SystemTuningRestoreRequest{protocol::current_protocol}, client)).status;
  }

  // Returns when the watcher has finished its last pass.
  void pass(base::Duration time) {
    for (; time > 0ms; clock.next_wake()) time -= clock.advance_to_next_wake();
  }

  void crash() { lane.emplace(clock); }
  void block_journal() const { MUST(win::create_directory(folder / "system-tuning.json.tmp")); }
  void unblock_journal() const { MUST(win::remove_empty_directory(folder / "system-tuning.json.tmp")); }
  static Journal journal() { return MUST(load_system_tuning_journal()).value(); }
  std::optional<DWORD> responsiveness() const { return MUST(profile.read("SystemResponsiveness")).dword(); }

  bool untouched() const {
    return responsiveness() == 20U && knobs::number(usb(1, "ac")) == 1U && knobs::number(usb(1, "dc")) == 1U &&
           !knobs::text("power/pending") && !exists(folder / journal_name);
  }

  const win::RegistryKey profile = win::RegistryKey::create(HKEY_LOCAL_MACHINE, system_profile_key).value();
  const LaneClient owner{foundation::token_user_sid(GetCurrentProcess()).value()};
  ManualClock clock;
  std::optional<SystemTuning> lane{std::in_place, clock};
};

TEST_CASE_FIXTURE(Machine, "another account can neither take nor end a live owner's hold, in memory or on disk") {
  const LaneClient stranger(LaneClient::other_account);
  MUST(apply(owner));
  SUBCASE("in memory") {}
  SUBCASE("on disk") {
    crash();
  }
  CHECK(error_of(apply(stranger)) == lanes::gaming_in_use);
  CHECK(restore(stranger) == SystemTuningStatus());
  CHECK(responsiveness() == 10U);

  owner.end();
  CHECK(MUST(apply(stranger)).multimedia);
  CHECK(journal().owner_pid == stranger.pid);
  MUST(restore(stranger));
  CHECK(untouched());
}

TEST_CASE_FIXTURE(Machine,
                  "a journal that a scanner holds at the start keeps the lane until it reads, and is then "
                  "restored") {
  MUST(apply(owner));
  crash();
  owner.end();
  std::optional<win::Handle> scanner = MUST(win::open_file(folder / journal_name, {.share = 0}));
  lane->recover_system_tuning_at_start();
  CHECK(active);
  CHECK(error_of(apply(LaneClient(LaneClient::other_account))) == lanes::journal_unread);
  pass(60s);
  CHECK(active);
  CHECK(logged("system tuning: journal not read, reading it again in 30 s"));
  CHECK((responsiveness() == 10U && exists(folder / journal_name) && !exists(folder / "system-tuning.json.bad")));

  scanner.reset();
  clock.advance(30s);
  CHECK(eventually([&] { return logged("system tuning: restored after a crash"); }));
  CHECK(eventually([] { return !active; }));
  CHECK(untouched());
}

TEST_CASE_FIXTURE(Machine, "nothing changes that could not be journalled") {
  connect_wifi();
  block_journal();
  CHECK(!apply(owner));
  CHECK(untouched());
  CHECK(knobs::number("wlan/0/scan") == 1U);
  CHECK(!active);

  unblock_journal();
  MUST(apply(owner));
  block_journal();
  switch_to_new_plan(2);
  CHECK(!MUST(apply(owner)).usb_power);
  CHECK(logged("power plan change skipped"));

  const LaneClient refused(owner.user_sid);
  CHECK(!apply(refused));
  unblock_journal();
  pass(10s);
  CHECK(knobs::number(usb(2, "ac")) == 0U);
  CHECK(journal().power.size() == 4);
  CHECK(journal().owner_pid == owner.pid);
}

TEST_CASE_FIXTURE(Machine, "what cannot be written or put back exactly is skipped and stays out of the journal") {
  MUST(profile.write("SystemResponsiveness", win::RegistryValue::from_text(L"20")));
  standin::set_fault("RegSetValueExW", ERROR_ACCESS_DENIED);
  standin::set_fault("PowerWriteDCValueIndex", ERROR_WRITE_FAULT);
  standin::set_fault("PowerSetActiveOverlayScheme", ERROR_NOT_SUPPORTED);
  const SystemTuningStatus status = MUST(apply(owner));
  CHECK(status == SystemTuningStatus{.plan_activations = 1, .service_run = status.service_run});
  CHECK(journal().values.empty());
  CHECK(journal().power == std::vector<JournalPower>{{"usb_power", "00000001" + std::string(24, '0'), true, 1, 0}});
  CHECK(logged("skipped: SystemResponsiveness is not a DWORD"));
  CHECK(logged("skipped: NetworkThrottlingIndex write failed (5)"));
  CHECK(logged("skipped: system tuning: usb_power DC write failed (29)"));

  switch_to_new_plan(2);
  knobs::set(usb(2, "dc"), 16);
  MUST(apply(owner));
  CHECK(knobs::number(usb(2, "ac")) == 1U);
}

TEST_CASE_FIXTURE(Machine, "plans are followed only as far as the journal can still be read back") {
  for (int number = 1; number <= 17; ++number) {
    switch_to_new_plan(number);
    CHECK(MUST(apply(owner)).usb_power == (number <= 16));
  }
  CHECK(journal().power.size() == 32);
  MUST(restore(owner));
  CHECK(knobs::number(usb(16, "dc")) == 1U);
  CHECK(knobs::text("power/active") == plan(17));
}

TEST_CASE_FIXTURE(Machine, "Wi-Fi that appears, reconnects or loses its client is held again") {
  CHECK(!MUST(apply(owner)).wifi_scan);
  for (int connection = 0; connection < 2; ++connection) {
    connect_wifi();
    pass(10s);
    CHECK(knobs::number("wlan/0/scan") == 0U);
  }
  standin::set_fault("WlanEnumInterfaces", ERROR_INVALID_HANDLE);
  pass(10s);
  CHECK(logged("WLAN client lost (6), reopening"));
  CHECK(knobs::number("wlan/0/scan") == 1U);

  standin::set_fault("WlanEnumInterfaces", "");
  knobs::unset("wlan/0/streaming");
  const SystemTuningStatus status = MUST(apply(owner));
  CHECK((status.wifi_scan && !status.wifi_streaming));
  CHECK(logged("Wi-Fi setting refused (87)"));
  CHECK(knobs::number("wlan/clients") == 1U);
}

TEST_CASE_FIXTURE(Machine, "a refusal and a plan that is gone settle their values") {
  MUST(apply(owner));
  standin::set_fault("RegSetValueExW", ERROR_ACCESS_DENIED);
  standin::set_fault("PowerWriteACValueIndex", ERROR_ACCESS_DENIED);
  knobs::unset(usb(1, "dc"));
  MUST(restore(owner));
  CHECK(logged("SystemResponsiveness restore refused (5), left as is"));
  CHECK(logged("usb_power AC restore refused (5), left as is"));
  CHECK(logged("the power plan of usb_power is gone, nothing to restore"));
  CHECK(!exists(folder / journal_name));
}

TEST_CASE_FIXTURE(Machine, "a failed restore keeps what it still owes, and is tried again less and less often") {
  MUST(apply(owner));
  standin::set_fault("PowerWriteDCValueIndex", ERROR_WRITE_FAULT);
  CHECK(error_of(restore(owner)) == "system tuning: usb_power DC write failed (29)");
  CHECK(responsiveness() == 20U);
  CHECK((journal().released && journal().values.empty() && journal().power.size() == 1));

  SUBCASE("by the watcher, which gives up in the end") {
    for (std::uint32_t attempts = 1; const base::Duration delay : {2s, 4s, 8s, 16s, 32s, 64s, 128s, 256s, 300s, 300s}) {
      pass(delay - 2s);
      CHECK(error_of(apply(owner)).contains("ещё восстанавливает"));
      CHECK(journal().restore_attempts == attempts);
      pass(2s);
      CHECK(journal().restore_attempts == ++attempts);
    }
    for (int attempts = 11; attempts < 60; ++attempts) {
      clock.next_wake();
      CHECK(active);
      clock.advance(300s);
    }
    CHECK(eventually([] { return !active; }));
    CHECK(logged("gave up after 60 failed restores, left as is: system tuning: usb_power DC write failed (29)"));
    CHECK(!exists(folder / journal_name));
  }
  SUBCASE("by the next start, though the owner lives") {
    crash();
    lane->recover_system_tuning_at_start();
    CHECK(logged("startup restore failed"));
    standin::set_fault("PowerWriteDCValueIndex", "");
    pass(2s);
    clock.advance_to_next_wake();
    CHECK(eventually([] { return !active; }));
    CHECK(untouched());
  }
  SUBCASE("by the uninstall, which waits for a journal that a scanner holds") {
    crash();
    std::optional<win::Handle> scanner = MUST(win::open_file(folder / journal_name, {.share = 0}));
    standin::set_fault("PowerWriteDCValueIndex", "");
    FakeClock waiting;
    waiting.on_sleep = [&] { scanner.reset(); };
    settle_system_tuning_at_uninstall(waiting);
    CHECK(untouched());
  }
  SUBCASE("by the uninstall, three times") {
    crash();
    FakeClock waiting;
    settle_system_tuning_at_uninstall(waiting);
    CHECK(waiting.elapsed() == 1s);
    CHECK(logged("restore at uninstall failed, left as is"));
    waiting.on_sleep = [] { standin::set_fault("PowerWriteDCValueIndex", ""); };
    settle_system_tuning_at_uninstall(waiting);
    CHECK(untouched());
  }
}

}  // namespace
}  // namespace system_tuning
