#include "cli/native_host/outgoing_queue.hpp"

namespace native_host {

void OutgoingQueue::put(json::Value message) {
  auto state = state_.lock();
  has_room_.wait(state, [&] { return !state->is_full(); });
  add(*state, std::move(message));
}

void OutgoingQueue::offer(json::Value message) {
  const auto state = state_.lock();
  if (!state->is_full()) add(*state, std::move(message));
}

void OutgoingQueue::post(json::Value message) {
  add(*state_.lock(), std::move(message));
}

json::Value OutgoingQueue::take() {
  auto state = state_.lock();
  has_message_.wait(state, [&] { return !state->messages.empty(); });
  json::Value message = std::move(state->messages.front());
  state->messages.pop_front();
  if (!state->is_full()) has_room_.notify_one();
  return message;
}

void OutgoingQueue::close() {
  *state_.lock() = {.closed = true};
  has_room_.notify_all();
}

void OutgoingQueue::add(State& state, json::Value message) {
  if (state.closed) return;
  state.messages.push_back(std::move(message));
  has_message_.notify_one();
}

}  // namespace native_host
