// The one owner of whatever Windows hands out and wants back.
#pragma once

#include <windows.h>

#include <optional>
#include <span>
#include <utility>

#include "common/base/clock.hpp"
#include "common/win/error.hpp"

namespace win {

// Calls `release` on the value that it holds when it ends. A null value is not owned.
template <class T, auto release>
class Owner {
 public:
  Owner() = default;
  explicit Owner(T value) : value_(value) {}
  Owner(Owner&& other) noexcept : value_(std::exchange(other.value_, T{})) {}
  Owner& operator=(Owner other) noexcept {
    std::swap(value_, other.value_);
    return *this;
  }
  ~Owner() { reset(); }

  T get() const { return value_; }
  T operator->() const { return value_; }
  explicit operator bool() const { return value_ != T{}; }

  // For a call that writes the new value through a pointer.
  T* put() {
    reset();
    return &value_;
  }

  void reset() {
    if (*this) release(std::exchange(value_, T{}));
  }

  // For a value that has been given back in another way.
  void disown() { value_ = T{}; }

 private:
  T value_{};
};

using Handle = Owner<HANDLE, CloseHandle>;

template <class T>
using LocalMemory = Owner<T*, LocalFree>;

// Takes what a call has just returned: null and INVALID_HANDLE_VALUE become the last error.
template <class Owned = Handle, class Raw>
Result<Owned> owned_handle(Raw raw) {
  TRY(check(raw != nullptr && raw != INVALID_HANDLE_VALUE));
  return Owned(raw);
}

inline constexpr base::Duration forever = base::Duration::max();

// Whether the object became signalled in time. A wait that fails counts as one that ran out.
bool wait_for(HANDLE object, base::Duration limit);
// The position of the first signalled object, if there was one in time.
std::optional<std::size_t> wait_for_any(std::span<const HANDLE> objects, base::Duration limit);

// An unnamed event. Being unable to create one is as fatal as being unable to allocate.
class Event {
 public:
  enum class Reset { manual, automatic };

  explicit Event(Reset reset = Reset::manual);

  void set() const { SetEvent(get()); }
  void clear() const { ResetEvent(get()); }
  bool is_set() const { return wait_for(get(), 0ms); }
  HANDLE get() const { return handle_.get(); }

 private:
  Handle handle_;
};

}  // namespace win
