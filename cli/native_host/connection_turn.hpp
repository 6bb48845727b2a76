// Connection commands reach the application in the order in which the browser sent them: each waits until the one
// before it has been accepted, or has ended in any way.
#pragma once

#include <memory>

#include "common/win/handle.hpp"

namespace native_host {

class ConnectionTurn {
 public:
  using Signal = std::shared_ptr<const win::Event>;

  // Lines up behind `last`, which is empty for the first command, and takes its place there.
  explicit ConnectionTurn(Signal& last);
  ConnectionTurn(ConnectionTurn&&) = default;
  ~ConnectionTurn() { pass_on(); }

  // Whether the turn came in time.
  bool await(base::Duration limit) const;
  void pass_on() const;

 private:
  Signal own_;
  Signal previous_;
};

}  // namespace native_host
