#include "service/setup/carried_records.hpp"

#include "tests/support/check.hpp"
#include "tests/support/scratch.hpp"

using namespace setup;

namespace {

win::FileIdentity identity_of(const Path& folder) {
  const win::Handle held = MUST(win::open_file(folder, {.access = 0, .flags = win::the_entry_itself}));
  return MUST(win::file_identity(held.get()));
}

RecordedFolders recorded_as(const Path& data_folder) {
  return {identity_of(data_folder.parent()), identity_of(data_folder)};
}

}  // namespace

// Every folder here reads back as the running account's and is named as one of ours: only the identity tells.
TEST_CASE("only the data folder whose identity is recorded is read, carried from and forgotten in") {
  const Scratch scratch;
  const Path data_folder = scratch / "Quenderwick" / "TunService";
  const Path in_place = put_file(data_folder / "runtime.json", "in place");
  const Path recorded =
      put_file(scratch / "Quenderwick.00000000000000aa" / "TunService" / "network-priority.json", "1");
  const Path newer = put_file(scratch / "Quenderwick.00000000000000ff" / "TunService" / "system-tuning.json", "2");

  const auto found = MUST(find_recorded_data_folder(data_folder, recorded_as(recorded.parent())));
  REQUIRE(found);
  CHECK(MUST(read_records(*found)) == Records{{Path("network-priority.json"), "1"}});
  MUST(forget_records(*found));
  CHECK((!exists(recorded) && exists(in_place) && exists(newer)));

  {
    // A look-alike is never opened further, so one that a user holds keeps nothing back.
    const win::Handle theirs = MUST(
        win::open_file(newer.parent().parent(), {.access = GENERIC_READ, .share = 0, .flags = win::the_entry_itself}));
    const auto here = MUST(find_recorded_data_folder(data_folder, recorded_as(data_folder)));
    REQUIRE(here);
    CHECK(MUST(read_records(*here)) == Records{{Path("runtime.json"), "in place"}});
  }

  // Held by another for now, it is not taken for missing: its records would then be passed over for good.
  {
    const win::Handle held =
        MUST(win::open_file(data_folder, {.access = GENERIC_READ, .share = 0, .flags = win::the_entry_itself}));
    CHECK(!find_recorded_data_folder(data_folder, recorded_as(data_folder)));
  }

  // A folder made anew under a recorded folder's name is not that folder, which has gone by another name.
  const RecordedFolders moved = recorded_as(newer.parent());
  MUST(win::move_file(newer.parent().parent(), scratch / "elsewhere", 0));
  put_file(newer, "planted");
  CHECK(!MUST(find_recorded_data_folder(data_folder, moved)));
}
