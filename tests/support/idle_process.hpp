// A real process that does nothing until the test ends it.
#pragma once

#include "common/win/environment.hpp"
#include "common/win/process.hpp"
#include "common/win/spawn.hpp"
#include "tests/support/scratch.hpp"

class IdleProcess {
 public:
  IdleProcess() { start(shell()); }
  // Runs under the given path.
  explicit IdleProcess(const win::Path& image) { start(put_file(image, MUST(win::read_file(shell())))); }
  explicit IdleProcess(win::Child child) : child_(std::move(child)) {}
  ~IdleProcess() { end(); }

  std::uint32_t pid() const { return child_.pid; }
  std::uint64_t creation_time() const { return MUST(win::process_creation_time(child_.process.get())); }
  bool runs() const { return !win::wait_for(child_.process.get(), 0ms); }

  void end() const {
    TerminateProcess(child_.process.get(), 1);
    win::wait_for(child_.process.get(), win::forever);
  }

 private:
  static win::Path shell() { return MUST(win::system_dir()) / "cmd.exe"; }

  // The shell waits for input that never comes.
  void start(const win::Path& image) { child_ = MUST(win::spawn({.program = image, .input = input_.read.get()})); }

  win::AnonymousPipe input_ = win::create_anonymous_pipe().value();
  win::Child child_;
};
