#include "service/setup/carried_records.hpp"

#include "common/win/file.hpp"
#include "common/win/security.hpp"
#include "common/win/token.hpp"
#include "tests/support/check.hpp"
#include "tests/support/scratch.hpp"

using namespace setup;

namespace {

std::string owner_of(const Path& folder) {
  const win::Handle held = MUST(win::open_file(folder, {.access = READ_CONTROL, .flags = win::the_entry_itself}));
  return MUST(win::file_owner_sid(held.get()));
}

}  // namespace

// On Windows a folder that an elevated run makes and claims reads back as the Administrators', while one that the
// administrator's own unelevated programs make reads back as the running account's. Here every folder reads back as
// the running account's, so the owner that the claims give is named as Windows gives it.
TEST_CASE("a folder set aside counts as ours by the owner that our claims give, never by the running account") {
  const Scratch scratch;
  const Path data_folder = scratch / "Quenderwick" / "TunService";
  const Path planted = put_file(scratch / "Quenderwick.00000000000000ff" / "TunService" / "system-tuning.json", "{}");
  const std::string running = MUST(win::process_user_sid(GetCurrentProcess()));
  REQUIRE(owner_of(planted.parent().parent()) == running);

  CHECK(MUST(records_to_carry(data_folder, false, "S-1-5-32-544")).empty());
  forget_set_aside_records(data_folder, "S-1-5-32-544");
  CHECK(exists(planted));

  // Where the claims give the running account, as here, the same folder is ours, and is forgotten once carried over.
  const Records records = MUST(records_to_carry(data_folder, false, running));
  REQUIRE(records.size() == 1);
  CHECK((records[0].name == Path("system-tuning.json") && records[0].bytes == "{}"));
  forget_set_aside_records(data_folder, running);
  CHECK(!exists(planted));
}
