// Gives the same bytes to everything in the protocol that reads outside input, and holds the results against each
// other.
#include <cstdlib>

#include "common/json/codec.hpp"
#include "service/protocol/barrier_record.hpp"
#include "service/protocol/core_config.hpp"
#include "service/protocol/messages.hpp"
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

void try_config(std::string_view text, bool is_object) {
  for (const auto engine : {CoreEngine::sing_box, CoreEngine::mihomo, CoreEngine::xray}) {
    const auto checked = check_core_config(engine, text);
    require(is_object != (!checked && checked.error().message.ends_with("повреждён")));
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto value = json::parse(text);
  if (value) require(json::parse(json::to_text(*value, json::Style::indented)).ok() == *value);
  try_request(text, value.has_value());
  try_config(text, value && value->as_object());
  if (const auto record = parse_durable_barrier(text)) {
    require(parse_durable_barrier(serialize(*record)).ok() == *record);
  }
  return 0;
}
