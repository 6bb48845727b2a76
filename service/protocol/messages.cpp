#include "service/protocol/messages.hpp"

#include "common/json/codec.hpp"

template <>
struct json::Codec<protocol::Ipv4Address> {
  static void read(Reader& reader, protocol::Ipv4Address& value) {
    const auto address = base::IpAddress::parse(reader.read_string("IPv4 address"));
    if (!address || !address->is_v4()) return reader.refuse("invalid IPv4 address syntax");
    value.address = *address;
  }
};

namespace protocol {

Result<ServiceRequest> parse_service_request(std::string_view body) {
  return json::from_text<ServiceRequest>(body);
}

std::string serialize_service_response(const ServiceResponse& response) {
  return json::to_text(response);
}

std::string exact_start_request_json(const StartRequest& request) {
  return json::to_text(request);
}

}  // namespace protocol
