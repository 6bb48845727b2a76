#include "service/protocol/receipts.hpp"

#include "common/json/codec.hpp"

namespace protocol {

Result<DurableRuntime> parse_durable_runtime(std::string_view text) {
  return json::from_text<DurableRuntime>(text);
}

Result<DurableStartCompletion> parse_start_completion(std::string_view text) {
  return json::from_text<DurableStartCompletion>(text);
}

Result<DurableTransitionCompletion> parse_transition_completion(std::string_view text) {
  return json::from_text<DurableTransitionCompletion>(text);
}

Result<DurableStartCompletion> start_completion_from_value(const json::Value& value) {
  return json::from_value<DurableStartCompletion>(value);
}

Result<DurableTransitionCompletion> transition_completion_from_value(const json::Value& value) {
  return json::from_value<DurableTransitionCompletion>(value);
}

std::string serialize(const DurableRuntime& marker) {
  return json::to_text(marker);
}

std::string serialize(const DurableStartCompletion& receipt) {
  return json::to_text(receipt);
}

std::string serialize(const DurableTransitionCompletion& receipt) {
  return json::to_text(receipt);
}

}  // namespace protocol
