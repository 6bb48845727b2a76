#include "product.hpp"
#include "service/client/lane_owner.hpp"
#include "service/client/verifier.hpp"
#include "tests/support/fake_clock.hpp"
#include "tests/support/idle_process.hpp"

using namespace client;

TEST_CASE("only a token of medium integrity or more, outside an AppContainer, is trusted") {
  const std::pair<TokenTrust, bool> cases[] = {
      {{false, 0x2000}, false}, {{false, 0x4000}, false}, {{false, 0x1FFF}, true},
      {{false, {}}, true},      {{true, 0x2000}, true},
  };
  for (const auto& [trust, low] : cases) CHECK(is_low_trust(trust) == low);
}

TEST_CASE("every field of an authorization has its rule") {
  using A = ClientAuthorization;
  const std::string pin(64, 'F');
  const A sound{2, 35, std::string(product::desktop_id), "1.0+a-b", pin, 268'435'429, pin, pin, pin, pin, pin, pin,
                1, 1};
  MUST(check_client_authorization(sound));
  for (const auto spoil : std::initializer_list<void (*)(A&)>{
           [](A& a) { a.schema = 1; },
           [](A& a) { a.protocol = 34; },
           [](A& a) { a.product[0] ^= 0x20; },
           [](A& a) { a.version = std::string(65, '1'); },
           [](A& a) { ++*a.client_bundle_type_offset; },
           [](A& a) { a.xray_sha256.clear(); },
           [](A& a) { a.wintun_sha256.reset(); },
           [](A& a) { a.sat_sidecar_sha256.reset(); },
           [](A& a) { a.bridge_max_version = 2; },
       }) {
    A spoiled = sound;
    spoil(spoiled);
    CHECK(error_of(check_client_authorization(spoiled)) == "подписанный манифест Windows TUN client повреждён");
  }
}

TEST_CASE("the cache keeps four processes for ten minutes") {
  FakeClock clock;
  AuthorizationCache cache(clock);
  for (std::uint32_t pid = 1; pid <= 5; ++pid) cache.insert({.pid = pid}, {});
  cache.insert({.pid = 5, .process_created = 1}, {});
  CHECK(!cache.find({.pid = 1}));
  CHECK(!cache.find({.pid = 5}));
  clock.advance(599s);
  CHECK(cache.find({.pid = 2}));
  clock.advance(1s);
  CHECK(!cache.find({.pid = 2}));
}

TEST_CASE("a lane is foreign to other accounts for as long as its owner lives") {
  const IdleProcess process;
  const ClientContext first{.user_sid = "S-1-5-21-7", .pid = process.pid(), .created_at = process.creation_time()};
  const ClientContext restarted{.user_sid = "s-1-5-21-7", .pid = 1};
  const ClientContext stranger{.user_sid = "S-1-5-21-8", .pid = 2};
  const LaneOwner owner = capture_lane_owner(first);
  const LaneOwner nameless{first.pid, first.created_at};

  CHECK(!lane_owner_is_foreign(owner, restarted));
  CHECK(lane_owner_is_foreign(owner, stranger));
  CHECK(!lane_owner_is_foreign(nameless, first));
  CHECK(lane_owner_is_foreign(nameless, restarted));
  CHECK(open_owner_process(first.pid, first.created_at).identity);
  CHECK(!owner_alive(open_owner_process(first.pid, first.created_at + 1)));

  process.end();
  CHECK(!lane_owner_is_foreign(owner, stranger));
  CHECK(!owner_alive(nameless));
}
