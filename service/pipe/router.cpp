#include "service/pipe/router.hpp"

#include <concepts>

namespace pipe {
namespace {

using namespace protocol;
using client::ClientContext;
using Answer = Result<ServiceResponse>;

// One overload of `serve` for each family of requests.
template <class Request, class... Family>
concept one_of = (std::same_as<Request, Family> || ...);

Answer serve(const std::convertible_to<tun::TunnelRequest> auto& request, const ClientContext& client,
             Handlers& handlers) {
  return handlers.tunnel.serve(request, client);
}

Answer serve(const auto&, const ClientContext&, Handlers&) {
  return fail("запрос не поддерживается этой сборкой Windows TUN service");
}

}  // namespace

Answer route(const ServiceRequest& request, const ClientContext& client, Handlers& handlers) {
  return std::visit([&](const auto& held) { return serve(held, client, handlers); }, request);
}

}  // namespace pipe
