#include "tests/standins/fwpuclnt/policy.hpp"

#include <algorithm>
#include <bit>
#include <mutex>

#include "common/base/bytes.hpp"
#include "common/base/retry.hpp"
#include "common/base/text.hpp"
#include "common/base/unicode.hpp"
#include "common/json/codec.hpp"
#include "common/win/clock.hpp"
#include "common/win/file.hpp"
#include "common/win/registry.hpp"

namespace standin {
namespace {

using GuidBytes = std::array<char, sizeof(GUID)>;

win::Path file(std::string_view name) {
  return win::Path(R"(C:\wfp)") / name;
}

win::Path session_file(std::string_view session) {
  return file("session-") + session;
}

template <class T>
T read(std::string_view name) {
  const auto text = win::read_file(file(name));
  return text ? json::from_text<T>(*text).value() : T();
}

// A test may be reading the file at any moment.
void write(std::string_view name, std::string_view text) {
  const win::Path draft = file(name) + fmt::format(".{}", GetCurrentProcessId());
  win::write_all(win::open_file(draft, {.access = GENERIC_WRITE, .disposition = CREATE_ALWAYS}).value().get(), text)
      .value();
  base::retry_for(win::system_clock(), 30s, 1ms, [&] { return win::move_file(draft, file(name)); }).value();
}

// Between the order of a GUID's bytes in memory and their order in its text.
GuidBytes turned(GuidBytes bytes) {
  std::reverse(&bytes[0], &bytes[4]);
  std::reverse(&bytes[4], &bytes[6]);
  std::reverse(&bytes[6], &bytes[8]);
  return bytes;
}

void update_persistent_store(const std::vector<Object>& before, const std::vector<Object>& after) {
  const auto store = win::RegistryKey::create(
      HKEY_LOCAL_MACHINE, R"(SYSTEM\CurrentControlSet\Services\BFE\Parameters\Policy\Persistent\Filter)");
  for (const Object& filter : before) {
    if (filter.flags & persistent && !find(after, filter.key)) store->remove("{" + filter.key + "}").ignore();
  }
  for (const Object& filter : after) {
    if (!(filter.flags & persistent) || find(before, filter.key)) continue;
    auto value = win::RegistryValue::from_text(base::to_wide(filter.name), REG_BINARY);
    if (!filter.provider.empty()) {
      value.bytes.append(std::bit_cast<GuidBytes>(parse_guid(filter.provider)).data(), sizeof(GUID));
    }
    store->write("{" + filter.key + "}", value).value();
  }
}

}  // namespace

void Policy::drop_session(std::string_view session) {
  for (auto* objects : {&providers, &sublayers, &filters}) {
    std::erase_if(*objects, [&](const Object& object) { return object.session == session; });
  }
}

const Object* find(const std::vector<Object>& objects, std::string_view key) {
  const auto found = std::ranges::find(objects, key, &Object::key);
  return found == objects.end() ? nullptr : &*found;
}

std::optional<Transaction> Transaction::begin(base::Duration patience) {
  win::create_directories(file("")).ignore();
  auto lock = base::retry_for(win::system_clock(), patience, 1ms, [] {
    return win::open_file(file("lock"), {.access = GENERIC_WRITE, .share = 0, .disposition = OPEN_ALWAYS});
  });
  if (!lock) return std::nullopt;

  Transaction transaction;
  transaction.lock_ = std::move(*lock);
  const Policy stored = transaction.policy = read<Policy>("policy.json");
  std::string alive;
  for (const auto* objects : {&stored.providers, &stored.sublayers, &stored.filters}) {
    for (const Object& object : *objects) {
      if (object.session.empty() || object.session == alive) continue;
      if (win::link_metadata(session_file(object.session))) {
        alive = object.session;
      } else {
        transaction.policy.drop_session(object.session);
      }
    }
  }
  transaction.filters_before_ = transaction.policy.filters;
  return transaction;
}

void Transaction::commit() {
  const std::string text = json::to_text(policy) + "\n";
  update_persistent_store(filters_before_, policy.filters);
  const auto history = win::open_file(file("history.jsonl"), {.access = FILE_APPEND_DATA, .disposition = OPEN_ALWAYS});
  win::write_all(history.value().get(), text).value();
  write("policy.json", text);
}

win::Handle hold_session(std::string_view session) {
  win::create_directories(file("")).ignore();
  return win::open_file(session_file(session),
                        {.access = GENERIC_WRITE, .disposition = CREATE_NEW, .flags = FILE_FLAG_DELETE_ON_CLOSE})
      .value();
}

std::optional<Fault> take_fault(std::string_view call) {
  static std::mutex mutex;
  const std::lock_guard lock(mutex);
  auto faults = read<std::vector<Fault>>("faults.json");
  for (Fault& fault : faults) {
    if (fault.times == 0 || (fault.call != call && fault.call != "*")) continue;
    if (fault.times == UINT64_MAX && fault.skip == 0) return fault;  // unwritten, so a test can end it at any time
    const bool strikes = fault.skip == 0;
    --(strikes ? fault.times : fault.skip);
    write("faults.json", json::to_text(faults));
    return strikes ? std::optional(fault) : std::nullopt;
  }
  return std::nullopt;
}

void wait_until_let_go() {
  while (win::metadata(file("held"))) Sleep(20);
}

std::string guid_text(const GUID& guid) {
  std::string text = base::to_hex({turned(std::bit_cast<GuidBytes>(guid)).data(), sizeof guid});
  for (const std::size_t dash : {8, 13, 18, 23}) text.insert(dash, "-");
  return text;
}

GUID parse_guid(std::string_view text) {
  GuidBytes bytes{};
  base::from_hex(base::replace_all(text, "-", "")).value().copy(bytes.data(), bytes.size());
  return std::bit_cast<GUID>(turned(bytes));
}

}  // namespace standin
