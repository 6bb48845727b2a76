#include "cli/native_host/connection_turn.hpp"

#include <utility>

namespace native_host {

ConnectionTurn::ConnectionTurn(Signal& last)
    : own_(std::make_shared<win::Event>()), previous_(std::exchange(last, own_)) {}

bool ConnectionTurn::await(base::Duration limit) const {
  return !previous_ || win::wait_for(previous_->get(), limit);
}

void ConnectionTurn::pass_on() const {
  if (own_) own_->set();
}

}  // namespace native_host
