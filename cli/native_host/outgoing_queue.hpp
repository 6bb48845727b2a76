// The messages on their way to the browser. Any thread adds to it; one thread takes from it and writes.
#pragma once

#include <condition_variable>
#include <deque>

#include "common/base/guarded.hpp"
#include "common/json/value.hpp"

namespace native_host {

// The three ways to add differ in what a full queue means. A closed queue discards every message.
class OutgoingQueue {
 public:
  static constexpr std::size_t capacity = 64;

  // Waits for room, which slows the sender down to the browser's pace.
  void put(json::Value message);
  // Drops the message: for progress, which the next report makes up for.
  void offer(json::Value message);
  // Lines up beyond the capacity: for the message loop, which must stay free to hear a disconnect or the end of input.
  void post(json::Value message);

  json::Value take();

  void close();
  bool is_closed() const { return state_.lock()->closed; }

 private:
  struct State {
    std::deque<json::Value> messages;
    bool closed = false;

    bool is_full() const { return messages.size() >= capacity; }
  };

  void add(State& state, json::Value message);

  base::Guarded<State> state_;
  std::condition_variable has_room_;
  std::condition_variable has_message_;
};

}  // namespace native_host
