// A desktop application for the simulated service: it remembers its barrier and its run, and makes requests of them.
#pragma once

#include "tests/unit/service/tun/simulation.hpp"

namespace sim {

enum class Ask : char {
  hello,
  begin,
  start,
  plain_start,
  verify,
  release,
  stop_for_transition,
  abort,
  stop,
  uninstall
};

struct Desktop {
  ClientContext client;
  TransitionBarrier barrier{35, "transition-" + std::string(32, '0'), 1};
  ServiceRun run;
  int last_number = 0;  // each begin has a new generation, and each start a new run ID
  tun::TunnelRequest last_request;

  explicit Desktop(std::uint32_t pid) : client(client_number(pid)), last_number(10 * pid) {}

  tun::TunnelRequest request(Ask what) {
    switch (what) {
      case Ask::hello: return HelloRequest{35};
      case Ask::begin: return BeginTransitionRequest{35, static_cast<std::uint64_t>(++last_number)};
      case Ask::start: return start_request(++last_number, barrier);
      case Ask::plain_start: return start_request(++last_number);
      case Ask::verify: return VerifyTransitionRequest{35, barrier};
      case Ask::release: return ReleaseTransitionRequest{35, barrier, run};
      case Ask::stop_for_transition: return StopForTransitionRequest{35, run, barrier};
      case Ask::abort: return AbortTransitionRequest{35, barrier};
      case Ask::stop: return StopRequest{35, run};
      case Ask::uninstall: return PrepareUninstallRequest{35};
    }
    std::unreachable();
  }

  // Both give `kind_of` the answer.
  std::string ask(Service& service, Ask what) {
    last_request = request(what);
    return repeat(service);
  }

  std::string repeat(Service& service) {
    const Answer answer = service.send(last_request, client);
    if (!answer) return kind_of(answer);
    if (const auto* begun = std::get_if<TransitionBegunResponse>(&*answer)) barrier = begun->barrier;
    if (const auto* started = std::get_if<StartedResponse>(&*answer)) run = started->run;
    if (const auto* hello = std::get_if<HelloResponse>(&*answer)) {
      if (!hello->active) return "no run";
      run = *hello->active;
    }
    return kind_of(answer);
  }
};

}  // namespace sim
