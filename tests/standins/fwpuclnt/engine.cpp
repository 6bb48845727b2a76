// A stand-in for the Windows Filtering Platform's management calls, written from their documentation. It filters
// nothing: it keeps the policy, and tests/support/filters.py works out what Windows would let pass under it.
#include <algorithm>
#include <deque>
#include <functional>
#include <map>

#include "common/base/bytes.hpp"
#include "common/base/guarded.hpp"
#include "common/base/text.hpp"
#include "common/base/unicode.hpp"
#include "common/win/digest.hpp"
#include "common/win/file.hpp"
#include "tests/standins/controls.hpp"
#include "tests/standins/fwpuclnt/structures.hpp"

using namespace standin;

namespace {

struct Session {
  std::string dynamic_id;  // empty unless the session is dynamic
  win::Handle alive;
  base::Duration patience = 15s;
  std::optional<Transaction> transaction;
  std::map<HANDLE, std::deque<Object>> enumerations;
  std::uintptr_t last_enumeration = 0;
};

base::Guarded<std::map<HANDLE, std::unique_ptr<Session>>> sessions;
base::Guarded<std::map<void*, Answer>> answers;

// Misuse that would corrupt memory on Windows ends the process here.
Session& session_of(HANDLE engine) {
  return *sessions.lock()->at(engine);
}

template <class T>
void hand_out(T* root, Answer answer, T** place) {
  *place = root;
  if (root) answers.lock()->emplace(root, std::move(answer));
}

DWORD call(std::string_view name, const std::function<Result<>()>& body) {
  const auto fault = take_fault(name);
  if (fault && fault->effect == Fault::Effect::hang) wait_until_let_go();
  if (fault && fault->code != ERROR_SUCCESS) return fault->code;
  const Result<> outcome = body();
  if (fault && fault->effect == Fault::Effect::crash_after) TerminateProcess(GetCurrentProcess(), 1);
  return outcome ? ERROR_SUCCESS : outcome.error().code;
}

enum class Use { read, change };

// Outside a transaction, a call is one of its own.
DWORD call_on_policy(std::string_view name, HANDLE engine, Use use,
                     const std::function<Result<>(Session&, Policy&)>& body) {
  return call(name, [&]() -> Result<> {
    Session& session = session_of(engine);
    if (session.transaction) return body(session, session.transaction->policy);
    auto implicit = Transaction::begin(session.patience);
    if (!implicit) return refuse(FWP_E_TIMEOUT);
    TRY(body(session, implicit->policy));
    if (use == Use::change) implicit->commit();
    return {};
  });
}

// Nothing may refer to an object that could end before it does.
Result<> check_reference(const Object& object, const Object* target, HRESULT missing) {
  if (!target) return refuse(missing);
  const bool outlives = (object.flags & persistent && !(target->flags & persistent)) ||
                        (!target->session.empty() && target->session != object.session);
  return outlives ? refuse(FWP_E_LIFETIME_MISMATCH) : Result<>();
}

Result<> add(const Session& session, Policy& policy, std::vector<Object>& list, Object object) {
  object.session = session.dynamic_id;
  if (!object.session.empty() && object.flags & (persistent | boot_time)) {
    return refuse(FWP_E_DYNAMIC_SESSION_IN_PROGRESS);
  }
  if (find(list, object.key)) return refuse(FWP_E_ALREADY_EXISTS);
  if (!object.provider.empty()) {
    TRY(check_reference(object, find(policy.providers, object.provider), FWP_E_PROVIDER_NOT_FOUND));
  }
  if (!object.sublayer.empty()) {
    TRY(check_reference(object, find(policy.sublayers, object.sublayer), FWP_E_SUBLAYER_NOT_FOUND));
  }
  list.push_back(std::move(object));
  return {};
}

template <class Native>
Result<> get(const std::vector<Object>& list, const GUID& key, HRESULT missing, Native** place) {
  const Object* object = find(list, guid_text(key));
  if (!object) return refuse(missing);
  Answer answer;
  Native* native = answer.make<Native>();
  answer.write(*object, *native);
  hand_out(native, std::move(answer), place);
  return {};
}

Result<> delete_filter(const Session& session, Policy& policy, std::vector<Object>::iterator filter) {
  if (filter == policy.filters.end()) return refuse(FWP_E_FILTER_NOT_FOUND);
  if (filter->session != session.dynamic_id) {
    return refuse(filter->session.empty() ? FWP_E_DYNAMIC_SESSION_IN_PROGRESS : FWP_E_WRONG_SESSION);
  }
  policy.filters.erase(filter);
  return {};
}

Result<std::deque<Object>> select(const Policy& policy, const FWPM_FILTER_ENUM_TEMPLATE0& wanted) {
  const std::string layer = TRY(layer_name(wanted.layerKey));
  const std::string provider = wanted.providerKey ? guid_text(*wanted.providerKey) : "";
  if (!provider.empty() && !find(policy.providers, provider)) return refuse(FWP_E_PROVIDER_NOT_FOUND);
  if (wanted.actionMask == 0) return refuse(FWP_E_NEVER_MATCH);
  const std::uint32_t hidden = (wanted.flags & FWP_FILTER_ENUM_FLAG_INCLUDE_BOOTTIME ? 0 : boot_time) |
                               (wanted.flags & FWP_FILTER_ENUM_FLAG_INCLUDE_DISABLED ? 0 : disabled);
  std::deque<Object> selected;
  std::ranges::copy_if(policy.filters, std::back_inserter(selected), [&](const Object& filter) {
    return filter.layer == layer && (provider.empty() || filter.provider == provider) && !(filter.flags & hidden) &&
           (wanted.enumType == FWP_FILTER_ENUM_OVERLAPPING || filter.conditions.empty());
  });
  return selected;
}

}  // namespace

DWORD WINAPI FwpmEngineOpen0(const wchar_t* server, UINT32 authentication, SEC_WINNT_AUTH_IDENTITY_W*,
                             const FWPM_SESSION0* options, HANDLE* engine) {
  return call(__func__, [&]() -> Result<> {
    if (server || (authentication != RPC_C_AUTHN_WINNT && authentication != RPC_C_AUTHN_DEFAULT)) {
      return refuse(ERROR_NOT_SUPPORTED);
    }
    auto session = std::make_unique<Session>();
    if (options && options->txnWaitTimeoutInMSec) session->patience = base::Duration(options->txnWaitTimeoutInMSec);
    if (options && options->flags & 0x1) {
      session->dynamic_id = base::to_hex(win::random_bytes(8));
      session->alive = hold_session(session->dynamic_id);
    }
    *engine = session.get();
    sessions.lock()->emplace(*engine, std::move(session));
    return {};
  });
}

DWORD WINAPI FwpmEngineClose0(HANDLE engine) {
  Session& session = session_of(engine);
  session.transaction.reset();
  if (!session.dynamic_id.empty()) {
    auto rundown = Transaction::begin(1h);
    rundown->policy.drop_session(session.dynamic_id);
    rundown->commit();
  }
  sessions.lock()->erase(engine);
  return ERROR_SUCCESS;
}

void WINAPI FwpmFreeMemory0(void** memory) {
  if (*memory && answers.lock()->erase(*memory) == 0) std::abort();
  *memory = nullptr;
}

DWORD WINAPI FwpmTransactionBegin0(HANDLE engine, UINT32 flags) {
  return call(__func__, [&]() -> Result<> {
    Session& session = session_of(engine);
    if (flags != 0) return refuse(FWP_E_INVALID_FLAGS);
    if (session.transaction) return refuse(FWP_E_TXN_IN_PROGRESS);
    session.transaction = Transaction::begin(session.patience);
    return session.transaction ? Result<>() : refuse(FWP_E_TIMEOUT);
  });
}

DWORD WINAPI FwpmTransactionCommit0(HANDLE engine) {
  return call(__func__, [&]() -> Result<> {
    auto transaction = std::exchange(session_of(engine).transaction, std::nullopt);
    if (!transaction) return refuse(FWP_E_NO_TXN_IN_PROGRESS);
    transaction->commit();
    return {};
  });
}

DWORD WINAPI FwpmTransactionAbort0(HANDLE engine) {
  return std::exchange(session_of(engine).transaction, std::nullopt) ? ERROR_SUCCESS : FWP_E_NO_TXN_IN_PROGRESS;
}

DWORD WINAPI FwpmProviderAdd0(HANDLE engine, const FWPM_PROVIDER0* provider, PSECURITY_DESCRIPTOR) {
  return call_on_policy(__func__, engine, Use::change, [&](Session& session, Policy& policy) -> Result<> {
    return add(session, policy, policy.providers, TRY(read(*provider)));
  });
}

DWORD WINAPI FwpmSubLayerAdd0(HANDLE engine, const FWPM_SUBLAYER0* sublayer, PSECURITY_DESCRIPTOR) {
  return call_on_policy(__func__, engine, Use::change, [&](Session& session, Policy& policy) -> Result<> {
    Object object = TRY(read(*sublayer));
    while (std::ranges::find(policy.sublayers, object.weight, &Object::weight) != policy.sublayers.end()) {
      --object.weight;
    }
    return add(session, policy, policy.sublayers, std::move(object));
  });
}

DWORD WINAPI FwpmFilterAdd0(HANDLE engine, const FWPM_FILTER0* filter, PSECURITY_DESCRIPTOR, UINT64* id) {
  return call_on_policy(__func__, engine, Use::change, [&](Session& session, Policy& policy) -> Result<> {
    TRY(add(session, policy, policy.filters, TRY(read(*filter))));
    policy.filters.back().id = policy.next_id++;
    if (id) *id = policy.filters.back().id;
    return {};
  });
}

DWORD WINAPI FwpmProviderGetByKey0(HANDLE engine, const GUID* key, FWPM_PROVIDER0** provider) {
  return call_on_policy(__func__, engine, Use::read, [&](Session&, Policy& policy) {
    return get(policy.providers, *key, FWP_E_PROVIDER_NOT_FOUND, provider);
  });
}

DWORD WINAPI FwpmSubLayerGetByKey0(HANDLE engine, const GUID* key, FWPM_SUBLAYER0** sublayer) {
  return call_on_policy(__func__, engine, Use::read, [&](Session&, Policy& policy) {
    return get(policy.sublayers, *key, FWP_E_SUBLAYER_NOT_FOUND, sublayer);
  });
}

DWORD WINAPI FwpmFilterGetByKey0(HANDLE engine, const GUID* key, FWPM_FILTER0** filter) {
  return call_on_policy(__func__, engine, Use::read, [&](Session&, Policy& policy) {
    return get(policy.filters, *key, FWP_E_FILTER_NOT_FOUND, filter);
  });
}

DWORD WINAPI FwpmFilterDeleteByKey0(HANDLE engine, const GUID* key) {
  return call_on_policy(__func__, engine, Use::change, [&](Session& session, Policy& policy) {
    return delete_filter(session, policy, std::ranges::find(policy.filters, guid_text(*key), &Object::key));
  });
}

DWORD WINAPI FwpmFilterDeleteById0(HANDLE engine, UINT64 id) {
  return call_on_policy(__func__, engine, Use::change, [&](Session& session, Policy& policy) {
    return delete_filter(session, policy, std::ranges::find(policy.filters, id, &Object::id));
  });
}

DWORD WINAPI FwpmFilterCreateEnumHandle0(HANDLE engine, const FWPM_FILTER_ENUM_TEMPLATE0* wanted, HANDLE* cursor) {
  return call_on_policy(__func__, engine, Use::read, [&](Session& session, Policy& policy) -> Result<> {
    auto selected = TRY(select(policy, *wanted));
    *cursor = reinterpret_cast<HANDLE>(++session.last_enumeration);
    session.enumerations.emplace(*cursor, std::move(selected));
    return {};
  });
}

DWORD WINAPI FwpmFilterEnum0(HANDLE engine, HANDLE cursor, UINT32 wanted, FWPM_FILTER0*** entries, UINT32* count) {
  return call(__func__, [&]() -> Result<> {
    auto& rest = session_of(engine).enumerations.at(cursor);
    *count = std::min<std::size_t>(wanted, rest.size());
    Answer answer;
    auto** batch = answer.make<FWPM_FILTER0*>(*count);
    for (UINT32 i = 0; i < *count; ++i, rest.pop_front()) {
      answer.write(rest.front(), *(batch[i] = answer.make<FWPM_FILTER0>()));
    }
    hand_out(batch, std::move(answer), entries);
    return {};
  });
}

DWORD WINAPI FwpmFilterDestroyEnumHandle0(HANDLE engine, HANDLE cursor) {
  return session_of(engine).enumerations.erase(cursor) > 0 ? ERROR_SUCCESS : ERROR_INVALID_HANDLE;
}

namespace {

// Wine enforces no access list, so a test learns this way whose rights a lookup had.
bool acts_as_client() {
  win::Handle token;
  return OpenThreadToken(GetCurrentThread(), TOKEN_QUERY, TRUE, token.put());
}

}  // namespace

// As on Windows: the lower-case device path of a file that exists, with its terminator.
DWORD WINAPI FwpmGetAppIdFromFileName0(const wchar_t* file, FWP_BYTE_BLOB** app_id) {
  return call(__func__, [&]() -> Result<> {
    record_call("app-id", {{"program", base::to_utf8(file)}, {"as_client", acts_as_client()}});
    const std::string path = base::to_lower(TRY(win::final_path(win::Path(std::wstring(file)))).text());
    const std::wstring units = base::to_wide(base::replace_all(path, R"(\\?\c:)", R"(\device\harddiskvolume1)"));
    Answer answer;
    auto* blob = answer.make<FWP_BYTE_BLOB>();
    *blob = answer.blob({reinterpret_cast<const char*>(units.c_str()), (units.size() + 1) * sizeof(wchar_t)});
    hand_out(blob, std::move(answer), app_id);
    return {};
  });
}
