#include "service/protocol/barrier_record.hpp"

#include "common/json/codec.hpp"

namespace protocol {

Result<DurableTransitionBarrier> parse_durable_barrier(std::string_view text) {
  return json::from_text<DurableTransitionBarrier>(text);
}

std::string serialize(const DurableTransitionBarrier& record) {
  return json::to_text(record);
}

}  // namespace protocol
