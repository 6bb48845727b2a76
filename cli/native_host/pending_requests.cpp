#include "cli/native_host/pending_requests.hpp"

namespace native_host {

std::optional<PendingGuard> PendingRequests::register_request(browser::MessageId id) {
  CancelSignal signal = std::make_shared<win::Event>();
  if (!signals_.lock()->try_emplace(id, signal).second) return std::nullopt;
  return PendingGuard(*this, id, std::move(signal));
}

bool PendingRequests::cancel(browser::MessageId id) {
  const auto signals = signals_.lock();
  const auto entry = signals->extract(id);
  if (entry) entry.mapped()->set();
  return !entry.empty();
}

void PendingGuard::close() const {
  const auto signals = requests_.signals_.lock();
  // After a cancel the ID is free again, and the entry under it may be a later request's.
  if (const auto entry = signals->find(id_); entry != signals->end() && entry->second == signal_) signals->erase(entry);
}

}  // namespace native_host
