// State that can only be reached through its lock.
#pragma once

#include <mutex>
#include <utility>

namespace base {

// Access to a guarded value for as long as it lives. It is a lock, so a condition variable can wait on it.
template <class T>
class [[nodiscard]] Locked : public std::unique_lock<std::mutex> {
 public:
  Locked(std::mutex& mutex, T& value) : unique_lock(mutex), value_(&value) {}

  T* operator->() const { return value_; }
  T& operator*() const { return *value_; }

 private:
  T* value_;
};

template <class T>
class Guarded {
 public:
  Guarded() = default;
  explicit Guarded(T value) : value_(std::move(value)) {}

  Locked<T> lock() { return {mutex_, value_}; }
  Locked<const T> lock() const { return {mutex_, value_}; }

 private:
  mutable std::mutex mutex_;
  T value_{};
};

}  // namespace base
