#include "service/wfp/persistent_store.hpp"

#include "common/base/guid.hpp"
#include "common/base/text.hpp"
#include "common/win/file.hpp"
#include "common/win/registry.hpp"
#include "service/foundation/folders.hpp"
#include "service/protocol/record_names.hpp"
#include "service/wfp/transition_sublayer.hpp"

namespace wfp {
namespace {

constexpr std::string_view store_path = R"(SYSTEM\CurrentControlSet\Services\BFE\Parameters\Policy\Persistent\Filter)";
using protocol::max_record_size;

constexpr std::size_t guid_text_size = 36;

Result<win::RegistryKey> open_store() {
  auto store = win::RegistryKey::open(HKEY_LOCAL_MACHINE, store_path, KEY_QUERY_VALUE | KEY_SET_VALUE);
  if (store || store.error().code != ERROR_ACCESS_DENIED) return store;
  return win::RegistryKey::open_as_backup_operator(HKEY_LOCAL_MACHINE, store_path);
}

// The store names a filter by its key in braces.
std::string key_of(std::string_view value_name) {
  std::string key = base::to_ascii_lower(base::trim(value_name));
  std::erase_if(key, [](char c) { return c == '{' || c == '}'; });
  return key;
}

// The format of the data is not documented, but it holds the provider's key and the filter's name as they were given.
bool carries_our_marker(std::string_view data) {
  const std::wstring_view name = transition_sublayer.filter_name;
  return data.contains({reinterpret_cast<const char*>(&transition_provider), sizeof transition_provider}) ||
         data.contains({reinterpret_cast<const char*>(name.data()), name.size() * sizeof(wchar_t)});
}

void purge_value(const win::RegistryKey& store, const std::string& name, const FilterKeys& remove,
                 const FilterKeys& keep, BfePurgeStats& stats) {
  const std::string key = key_of(name);
  ++stats.scanned;
  if (remove.contains(key)) {
    ++(store.remove(name) ? stats.deleted_named : stats.failed);
  } else if (keep.contains(key)) {
    ++stats.kept_referenced;
  } else if (const auto value = store.read(name); !value) {
    ++stats.failed;
  } else if (carries_our_marker(value->bytes)) {
    ++(store.remove(name) ? stats.deleted_matched : stats.failed);
  }
}

Result<std::string> read_record(std::string_view name) {
  const win::Path path = TRY(foundation::service_data_file(name));
  const win::Metadata metadata = TRY(win::link_metadata(path));
  if (!metadata.is_plain_file() || metadata.size > max_record_size) return std::string();
  return win::read_file(path, max_record_size);
}

}  // namespace

std::string format_purge_stats(const BfePurgeStats& stats) {
  return fmt::format("scanned={} deleted_named={} deleted_matched={} kept_referenced={} failed={}", stats.scanned,
                     stats.deleted_named, stats.deleted_matched, stats.kept_referenced, stats.failed);
}

Result<BfePurgeStats> purge_bfe_persistent_filters(const FilterKeys& remove, const FilterKeys& keep) {
  BfePurgeStats stats;
  const auto store = TRY(win::if_found(open_store()).context("не удалось открыть хранилище BFE"));
  if (!store) return stats;
  for (const std::string& name : TRY(store->value_names().context("не удалось прочитать хранилище BFE"))) {
    purge_value(*store, name, remove, keep, stats);
  }
  return stats;
}

Result<BfePurgeStats> require_complete(Result<BfePurgeStats> purged) {
  if (purged && purged->failed > 0) return fail("{}", format_purge_stats(*purged));
  return purged;
}

FilterKeys collect_receipt_filter_keys() {
  FilterKeys keys;
  for (const std::string_view name : {protocol::transition_barrier_name, protocol::transition_completion_name,
                                      protocol::start_completion_name, protocol::runtime_marker_name}) {
    const std::string text = base::to_ascii_lower(read_record(name).value_or(""));
    for (std::string_view rest = text; rest.size() >= guid_text_size; rest.remove_prefix(1)) {
      if (const auto candidate = rest.substr(0, guid_text_size); base::is_guid_text(candidate)) keys.emplace(candidate);
    }
  }
  return keys;
}

}  // namespace wfp
