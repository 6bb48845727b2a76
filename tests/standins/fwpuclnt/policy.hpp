// What the stand-in filtering engine holds, and its files under C:\wfp, which tests/support/filters.py reads and
// writes:
//   policy.json     the committed policy
//   history.jsonl   every policy that was ever committed, one to a line
//   faults.json     the calls that are to fail
//   session-<id>    there for as long as that dynamic session's process holds it open
#pragma once

#include <windows.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/json/describe.hpp"
#include "common/win/handle.hpp"

namespace standin {

using json::field;

inline constexpr std::uint32_t persistent = 0x1;
inline constexpr std::uint32_t boot_time = 0x2;
inline constexpr std::uint32_t disabled = 0x20;

struct Condition {
  std::string field;
  std::uint32_t match = 0;
  std::uint32_t type = 0;
  std::string value;  // its bytes in memory, in hexadecimal
  std::string sddl;   // a security descriptor once more, for the verdicts
};
constexpr auto describe(json::Tag<Condition>) {
  using T = Condition;
  return json::record("Condition", field("field", &T::field), field("match", &T::match), field("type", &T::type),
                      field("value", &T::value), field("sddl", &T::sddl).sparse().defaulted());
}

// A provider, a sublayer or a filter. Each uses the members up to its own.
struct Object {
  std::string key;
  std::string name;
  std::string description;
  std::uint32_t flags = 0;
  std::string data;     // in hexadecimal
  std::string session;  // the dynamic session that it lives in
  std::string service;

  std::string provider;
  std::uint64_t weight = 0;

  std::uint64_t id = 0;
  std::string layer;
  std::string sublayer;
  std::uint32_t action = 0;
  std::vector<Condition> conditions;
};
constexpr auto describe(json::Tag<Object>) {
  using T = Object;
  return json::record("Object", field("key", &T::key), field("name", &T::name),
                      field("description", &T::description).defaulted(), field("flags", &T::flags),
                      field("data", &T::data).defaulted(), field("session", &T::session).defaulted(),
                      field("service", &T::service).defaulted(), field("provider", &T::provider).defaulted(),
                      field("weight", &T::weight).defaulted(), field("id", &T::id).defaulted(),
                      field("layer", &T::layer).defaulted(), field("sublayer", &T::sublayer).defaulted(),
                      field("action", &T::action).defaulted(), field("conditions", &T::conditions).defaulted());
}

struct Policy {
  std::uint64_t next_id = 1;
  std::vector<Object> providers;
  std::vector<Object> sublayers;
  std::vector<Object> filters;

  void drop_session(std::string_view session);
};
constexpr auto describe(json::Tag<Policy>) {
  using T = Policy;
  return json::record("Policy", field("next_id", &T::next_id), field("providers", &T::providers),
                      field("sublayers", &T::sublayers), field("filters", &T::filters));
}

const Object* find(const std::vector<Object>& objects, std::string_view key);

// The engine's one lock, for all processes, and a private copy of the policy to work on.
class Transaction {
 public:
  static std::optional<Transaction> begin(base::Duration patience);
  void commit();

  Policy policy;

 private:
  win::Handle lock_;
  std::vector<Object> filters_before_;
};

// The session lives until the handle is closed, which the system does for a process that dies.
win::Handle hold_session(std::string_view session);

struct Fault {
  enum class Effect : std::uint8_t { fail, crash_after, hang };

  std::string call;        // a function's name, or "*"
  std::uint64_t skip = 0;  // so many calls still succeed
  std::uint64_t times = 0;
  Effect effect = Effect::fail;
  std::uint32_t code = 0;  // that a call fails with, or one that hangs once it is let go
};
constexpr auto describe(json::Tag<Fault::Effect>) {
  return json::names("fail", "crash_after", "hang");
}
constexpr auto describe(json::Tag<Fault>) {
  using T = Fault;
  return json::record("Fault", field("call", &T::call), field("skip", &T::skip), field("times", &T::times),
                      field("effect", &T::effect), field("code", &T::code));
}

// Counts a call against the faults that a test has set.
std::optional<Fault> take_fault(std::string_view call);
// For a call that is to hang: until the test lets it go.
void wait_until_let_go();

std::string guid_text(const GUID& guid);
GUID parse_guid(std::string_view text);

}  // namespace standin
