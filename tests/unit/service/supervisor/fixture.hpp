// A desktop application with the stand-in core, on a machine with the stand-in PowerShell.
#pragma once

#include <algorithm>

#include "common/base/retry.hpp"
#include "common/base/text.hpp"
#include "common/win/process.hpp"
#include "common/win/tree_below.hpp"
#include "service/foundation/file_digest.hpp"
#include "service/foundation/folders.hpp"
#include "service/supervisor/firewall_sweep.hpp"
#include "service/supervisor/readiness.hpp"
#include "service/supervisor/stop.hpp"
#include "tests/standins/controls.hpp"
#include "tests/support/client_pipe.hpp"
#include "tests/support/eventually.hpp"
#include "tests/support/scratch.hpp"

using namespace supervisor;
using protocol::CoreEngine;
using standin::calls;
using standin::set_fault;

inline constexpr std::string_view owner = "S-1-5-21-1-2-3-1001";

inline std::size_t count_entries(const Path& folder) {
  const auto entries = win::list_directory(folder);
  return entries ? entries->size() : 0;
}

inline protocol::SourceFile describe_file(const Path& path) {
  return {path.text(), path.name(), MUST(foundation::sha256_file_hex(path)), MUST(win::metadata(path)).size};
}

struct Desktop {
  ~Desktop() {
    eventually([] { return !firewall_sweep_pending(); });
    standin::reset_controls();
    win::remove_at(root).ignore();
  }

  protocol::StartRequest request(CoreEngine engine = CoreEngine::sing_box, std::string_view config = "{}") const {
    constexpr std::string_view config_names[] = {"sing-box-tun.json", "clash.yaml", "xray-tun.json"};
    protocol::StartRequest start{.protocol = protocol::current_protocol, .engine = engine};
    start.run_id = "run-7-" + base::to_hex(win::random_bytes(16));
    start.core = describe_file(put_file(app / core_file_name(engine), MUST(win::read_file(Path(CORE_STANDIN)))));
    start.config = describe_file(put_file(app / config_names[std::to_underlying(engine)], config));
    start.extra_files = {describe_file(put_file(app / "geoip.dat", "places"))};
    if (engine == CoreEngine::xray) start.extra_files.push_back(describe_file(put_file(app / "wintun.dll", "driver")));
    return start;
  }

  Result<SupervisorLaunch> launch(const protocol::StartRequest& start, base::Clock& clock = win::system_clock()) const {
    StagedStart staged = TRY(stage_start(client, start));
    return launch_tun_supervisor(owner, std::move(staged), start.core.sha256, win::sha256_hex("driver"), clock);
  }

  protocol::ServiceRun run(const protocol::StartRequest& start) const {
    const SupervisorLaunch launched = MUST(launch(start));
    const protocol::ServiceRun started = MUST(await_core_readiness(launched));
    MUST(write_control_token(launched.stage.control(), launched.tokens.finalize));
    REQUIRE(eventually([] { return calls("finalize").size() == calls("core").size(); }));
    return started;
  }

  // No process, no stage, no ingress folder, no temporary script and no firewall rule.
  void check_nothing_left() const {
    const auto is_ours = [](const win::ProcessEntry& process) {
      return process.exe_name == "powershell.exe" || protocol::is_core_file_name(process.exe_name);
    };
    CHECK(eventually(
        [&] { return !firewall_sweep_pending() && std::ranges::none_of(MUST(win::list_processes()), is_ours); }));
    CHECK(count_entries(root / owner) == 0);
    CHECK(count_entries(root) == (exists(root / owner) ? 1 : 0));
    CHECK(count_entries(standin::control_dir() / "firewall") == 0);
    const auto files = win::list_directory(foundation::desktop_app_data_dir() / "run");
    for (const auto& file : files.value_or(std::vector<win::DirectoryEntry>())) CHECK(file.path.extension() == "log");
  }

  Scratch app;
  ClientPipe connection;
  const Path root = runtime_root().value();
  const client::ClientContext client{.image_path = app / "quenderwick-desktop.exe", .pipe = connection.server.get()};
};
