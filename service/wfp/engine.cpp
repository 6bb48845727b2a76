#include "service/wfp/engine.hpp"

#include <cstring>
#include <span>

#include "common/base/retry.hpp"
#include "common/base/scope_exit.hpp"
#include "common/win/library.hpp"

// Windows would look for fwpuclnt.dll beside the program first, so it is loaded at its first use instead.
#define FWPUCLNT(name) LATE_IMPORT(fwpuclnt, name)

namespace wfp {
namespace {

constexpr int open_attempts = 5;
constexpr UINT32 transaction_wait_ms = 15'000;
constexpr UINT32 enumeration_batch = 64;

Result<> check(DWORD status) {
  if (status == ERROR_SUCCESS) return {};
  if (status == EPT_S_NOT_REGISTERED) return fail(engine_stopped());
  return fail(Error{fmt::format("{:#010x}", status), status});
}

template <class T>
Result<EngineMemory<T>> find(DWORD (*get)(HANDLE, const GUID*, T**), HANDLE engine, const GUID& key, HRESULT absent) {
  EngineMemory<T> object;
  auto found = check(get(engine, &key, object.put()));
  if (failed_with(found, absent)) return EngineMemory<T>();
  TRY(found);
  if (!object) return fail(Error{"0x00000000", ERROR_NO_DATA});
  return object;
}

Result<> check_deletion(DWORD status) {
  return check(status == static_cast<DWORD>(FWP_E_FILTER_NOT_FOUND) ? ERROR_SUCCESS : status);
}

}  // namespace

void free_engine_memory(void* memory) {
  FWPUCLNT(FwpmFreeMemory0)(&memory);
}

void close_engine(HANDLE engine) {
  FWPUCLNT(FwpmEngineClose0)(engine);
}

void abort_transaction(HANDLE engine) {
  FWPUCLNT(FwpmTransactionAbort0)(engine);
}

Result<> Transaction::commit() {
  auto committed = check(FWPUCLNT(FwpmTransactionCommit0)(engine_.get()));
  if (committed) engine_.disown();
  engine_.reset();
  return committed;
}

Result<Engine> Engine::open(Session kind, base::Clock& clock) {
  FWPM_SESSION0 session{};
  session.flags = kind == Session::dynamic ? session_flag_dynamic : 0;
  session.txnWaitTimeoutInMSec = transaction_wait_ms;
  return base::retry_times(clock, open_attempts, retry_pause, [&]() -> Result<Engine> {
    Engine engine;
    TRY(check(FWPUCLNT(FwpmEngineOpen0)(nullptr, RPC_C_AUTHN_WINNT, nullptr, &session, engine.handle_.put())));
    return engine;
  });
}

Result<Transaction> Engine::begin() const {
  TRY(check(FWPUCLNT(FwpmTransactionBegin0)(handle_.get(), 0)));
  return Transaction(handle_.get());
}

Result<EngineMemory<FWPM_PROVIDER0>> Engine::find_provider(const GUID& key) const {
  return find(FWPUCLNT(FwpmProviderGetByKey0), handle_.get(), key, FWP_E_PROVIDER_NOT_FOUND);
}

Result<EngineMemory<FWPM_SUBLAYER0>> Engine::find_sublayer(const GUID& key) const {
  return find(FWPUCLNT(FwpmSubLayerGetByKey0), handle_.get(), key, FWP_E_SUBLAYER_NOT_FOUND);
}

Result<EngineMemory<FWPM_FILTER0>> Engine::find_filter(const GUID& key) const {
  return find(FWPUCLNT(FwpmFilterGetByKey0), handle_.get(), key, FWP_E_FILTER_NOT_FOUND);
}

Result<std::vector<GUID>> Engine::list_filters(const GUID& provider, const Layer& layer) const {
  FWPM_FILTER_ENUM_TEMPLATE0 wanted{};
  wanted.providerKey = const_cast<GUID*>(&provider);
  wanted.layerKey = layer.key;
  wanted.enumType = FWP_FILTER_ENUM_OVERLAPPING;
  wanted.flags = FWP_FILTER_ENUM_FLAG_INCLUDE_BOOTTIME | FWP_FILTER_ENUM_FLAG_INCLUDE_DISABLED;
  wanted.actionMask = 0xFFFFFFFF;

  std::vector<GUID> keys;
  HANDLE cursor = nullptr;
  auto created = check(FWPUCLNT(FwpmFilterCreateEnumHandle0)(handle_.get(), &wanted, &cursor));
  if (failed_with(created, FWP_E_PROVIDER_NOT_FOUND)) return keys;
  TRY(created);
  const base::ScopeExit destroy([&] { FWPUCLNT(FwpmFilterDestroyEnumHandle0)(handle_.get(), cursor); });

  for (UINT32 count = enumeration_batch; count == enumeration_batch;) {
    EngineMemory<FWPM_FILTER0*> batch;
    TRY(check(FWPUCLNT(FwpmFilterEnum0)(handle_.get(), cursor, enumeration_batch, batch.put(), &count)));
    for (const FWPM_FILTER0* filter : std::span(batch.get(), count)) keys.push_back(filter->filterKey);
  }
  return keys;
}

Result<> Engine::add_provider(const FWPM_PROVIDER0& provider) const {
  return check(FWPUCLNT(FwpmProviderAdd0)(handle_.get(), &provider, nullptr));
}

Result<> Engine::add_sublayer(const Sublayer& sublayer) const {
  // MinGW declares the flags with 16 bits where Windows reads 32, so the padding after them must be zero too.
  FWPM_SUBLAYER0 native;
  std::memset(&native, 0, sizeof native);
  native.subLayerKey = sublayer.key;
  native.displayData = display_data(sublayer.name);
  native.flags = static_cast<decltype(native.flags)>(sublayer.flags);
  native.providerKey = const_cast<GUID*>(sublayer.provider);
  native.providerData = as_blob(sublayer.provider_data);
  native.weight = sublayer.weight;
  return check(FWPUCLNT(FwpmSubLayerAdd0)(handle_.get(), &native, nullptr));
}

Result<FilterId> Engine::add_filter(const NativeFilter& filter) const {
  FilterId id = 0;
  TRY(check(FWPUCLNT(FwpmFilterAdd0)(handle_.get(), &filter.get(), nullptr, &id)));
  return id;
}

Result<> Engine::delete_filter(const GUID& key) const {
  return check_deletion(FWPUCLNT(FwpmFilterDeleteByKey0)(handle_.get(), &key));
}

Result<> Engine::delete_filter(FilterId id) const {
  return check_deletion(FWPUCLNT(FwpmFilterDeleteById0)(handle_.get(), id));
}

Result<std::string> app_id_of(const win::Path& program) {
  EngineMemory<FWP_BYTE_BLOB> blob;
  TRY(check(FWPUCLNT(FwpmGetAppIdFromFileName0)(program.c_str(), blob.put())));
  if (!blob) return fail(Error{"0x00000000", ERROR_NO_DATA});
  return std::string(as_bytes(*blob.get()));
}

}  // namespace wfp
