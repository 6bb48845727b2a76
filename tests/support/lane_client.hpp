// A client for a lane's tests: a real process, so that it can exit, under whatever account the test names.
#pragma once

#include "service/client/client_context.hpp"
#include "tests/support/idle_process.hpp"

struct LaneClient : IdleProcess, client::ClientContext {
  static constexpr std::string_view first_account = "S-1-5-21-1-1-1-1001";
  static constexpr std::string_view other_account = "S-1-5-21-1-1-1-1002";

  explicit LaneClient(std::string_view account = first_account)
      : ClientContext{.image_path = win::system_dir().value() / "cmd.exe",
                      .user_sid = std::string(account),
                      .pid = IdleProcess::pid(),
                      .created_at = creation_time()} {}

  using ClientContext::pid;
};
