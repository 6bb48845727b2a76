// A session with the filtering engine. A failure carries the engine's code and, as its message, only that code in
// hexadecimal: `explain` puts the caller's words before it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/win/clock.hpp"
#include "common/win/handle.hpp"
#include "common/win/path.hpp"
#include "service/wfp/engine_stopped.hpp"
#include "service/wfp/native_filter.hpp"

namespace wfp {

using FilterId = std::uint64_t;

inline constexpr base::Duration retry_pause = 400ms;

// "<what>: 0x<code>", except that a stopped engine is always told in the same sentence.
template <class T>
Result<T> explain(Result<T> result, std::string_view what) {
  if (!result && !is_engine_stopped(result.error())) return fail(result.error().within(what));
  return result;
}

template <class T>
bool failed_with(const Result<T>& result, HRESULT code) {
  return !result && result.error().code == static_cast<std::uint32_t>(code);
}

void free_engine_memory(void* memory);
void close_engine(HANDLE engine);
void abort_transaction(HANDLE engine);

template <class T>
using EngineMemory = win::Owner<T*, free_engine_memory>;

// Aborted unless it is committed.
class Transaction {
 public:
  Result<> commit();

 private:
  friend class Engine;
  explicit Transaction(HANDLE engine) : engine_(engine) {}

  win::Owner<HANDLE, abort_transaction> engine_;
};

class Engine {
 public:
  // What a dynamic session adds is deleted when it is closed, or when its process dies.
  enum class Session : std::uint8_t { lasting, dynamic };

  // Tries five times, because the engine may still be starting, and pauses on `clock` between the tries.
  static Result<Engine> open(Session kind, base::Clock& clock = win::system_clock());
  bool is_open() const { return static_cast<bool>(handle_); }

  Result<Transaction> begin() const;

  // Each gives null for what the engine does not have. A success without an object fails with ERROR_NO_DATA.
  Result<EngineMemory<FWPM_PROVIDER0>> find_provider(const GUID& key) const;
  Result<EngineMemory<FWPM_SUBLAYER0>> find_sublayer(const GUID& key) const;
  Result<EngineMemory<FWPM_FILTER0>> find_filter(const GUID& key) const;

  // The keys of a provider's filters on a layer, boot-time and disabled ones included.
  Result<std::vector<GUID>> list_filters(const GUID& provider, const Layer& layer) const;

  Result<> add_provider(const FWPM_PROVIDER0& provider) const;
  Result<> add_sublayer(const Sublayer& sublayer) const;
  Result<FilterId> add_filter(const NativeFilter& filter) const;

  // A filter that is not there counts as deleted.
  Result<> delete_filter(const GUID& key) const;
  Result<> delete_filter(FilterId id) const;

 private:
  win::Owner<HANDLE, close_engine> handle_;
};

// The blob by which the engine knows the program in a file. A success without one fails with ERROR_NO_DATA.
Result<std::string> app_id_of(const win::Path& program);

}  // namespace wfp
