// Gives the same bytes to everything in the protocol that reads outside input, and holds the results against each
// other.
#include <cstdlib>

#include "common/json/codec.hpp"
#include "service/protocol/barrier_record.hpp"
#include "service/protocol/core_config.hpp"
#include "service/protocol/messages.hpp"
#include "service/protocol/receipts.hpp"
#include "service/protocol/tunnel_checks.hpp"

namespace {

using namespace protocol;

void require(bool holds) {
  if (!holds) std::abort();
}

void try_request(std::string_view text, bool is_json) {
  const auto request = parse_service_request(text);
  if (!request) return;
  require(is_json);
  if (const auto* start = std::get_if<StartRequest>(&*request)) {
    require(json::from_text<StartRequest>(exact_start_request_json(*start)).ok() == *start);
    validate_start_request(*start, start->core.sha256, start->core.sha256).ignore();
  }
}

// A refusal may name the setting, and so end in any key of the text.
void try_config(std::string_view text, bool is_object) {
  for (const auto engine : {CoreEngine::sing_box, CoreEngine::mihomo, CoreEngine::xray}) {
    const auto checked = check_core_config(engine, text);
    const std::string damaged = fmt::format("конфиг Windows TUN {} повреждён", json::name_of(engine));
    require(is_object != (!checked && checked.error().message == damaged));
  }
}

// A record that reads from a file writes itself back in the same form, and reads alike from the parsed value, as the
// records of a replaced service are read.
template <class Record>
void try_record(std::string_view text, Result<Record> (*from_text)(std::string_view),
                Result<Record> (*from_value)(const json::Value&) = nullptr) {
  const auto record = from_text(text);
  if (!record) return;
  require(from_text(serialize(*record)).ok() == *record);
  if (!from_value) return;
  const auto value = json::parse(text);
  require(value && from_value(*value).ok() == *record);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto value = json::parse(text);
  if (value) require(json::parse(json::to_text(*value, json::Style::indented)).ok() == *value);
  try_request(text, value.has_value());
  try_config(text, value && value->as_object());
  try_record(text, parse_durable_barrier);
  try_record(text, parse_durable_runtime);
  try_record(text, parse_start_completion, start_completion_from_value);
  try_record(text, parse_transition_completion, transition_completion_from_value);
  return 0;
}
