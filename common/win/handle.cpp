#include "common/win/handle.hpp"

#include <algorithm>
#include <stdexcept>

namespace win {

bool wait_for(HANDLE object, base::Duration limit) {
  return wait_for_any({&object, 1}, limit).has_value();
}

std::optional<std::size_t> wait_for_any(std::span<const HANDLE> objects, base::Duration limit) {
  const auto milliseconds = static_cast<DWORD>(std::clamp<base::Duration::rep>(limit.count(), 0, INFINITE));
  const std::size_t position = WaitForMultipleObjects(objects.size(), objects.data(), FALSE, milliseconds);
  return position < objects.size() ? std::optional(position) : std::nullopt;
}

Event::Event(Reset reset) : handle_(CreateEventW(nullptr, reset == Reset::manual, FALSE, nullptr)) {
  if (!handle_) throw std::runtime_error(last_error().message);
}

}  // namespace win
