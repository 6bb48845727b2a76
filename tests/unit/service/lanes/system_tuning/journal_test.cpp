#include "service/lanes/system_tuning/journal.hpp"

#include "common/base/text.hpp"
#include "tests/support/data_folder.hpp"

namespace system_tuning {
namespace {

constexpr std::string_view full =
    R"({"version":2,"owner_pid":12,"owner_started_at":133000000000000001,)"
    R"("values":[{"name":"SystemResponsiveness","original":null,"applied":10}],)"
    R"("power":[{"item":"usb_power","scheme":"381b4222f69441f09685ff5bb260df2e","ac":true,"original":15,"applied":0}],)"
    R"("seen":[{"scheme":"+81B4222F69441F09685FF5BB260DF2E","item":"wifi_power"}],)"
    R"("released":true,"restore_attempts":3,"activate":["a184130835414fabbc81f71556f20b4a"]})";

std::string changed(std::string_view from, std::string_view to) {
  return base::replace_all(full, from, to);
}

std::string padded(std::size_t size) {
  return fmt::format("{:{}}", full, size);
}

TEST_CASE_FIXTURE(DataFolder, "a journal is written back as it was read, in the current version") {
  const std::pair<std::string, std::string_view> cases[] = {
      {padded(16'384), full},
      {"[1, 12, 34, []]", R"({"version":2,"owner_pid":12,"owner_started_at":34,"values":[],"power":[]})"},
  };
  for (const auto& [read, written] : cases) {
    put_file(folder / journal_name, read);
    put_file(folder / "system-tuning.json.tmp", "left over");
    MUST(write_system_tuning_journal(MUST(load_system_tuning_journal()).value()));
    CHECK(MUST(win::read_file(folder / journal_name)) == written);
  }
}

TEST_CASE("a journal that cannot be trusted in every detail is set aside") {
  const std::string nine_plans = base::join(std::vector<std::string>(9, '"' + std::string(32, 'a') + '"'), ",");
  const std::pair<std::string, std::string_view> cases[] = {
      {"", "unsafe size"},
      {padded(16'385), "unsafe size"},
      {"[2,1,2]", "invalid length 3, expected struct Journal with 9 elements at line 1 column 7"},
      {changed("released", "comment"), "unknown field `comment`, expected one of `version`"},
      {changed(R"("version":2)", R"("version":3)"), "unknown format"},
      {changed(R"("version":2)", R"("version":1)"), "unknown format"},
      {changed("SystemResponsiveness", "AlwaysOn"), "unknown format"},
      {changed(R"("applied":10)", R"("applied":20)"), "unknown format"},
      {changed(R"("original":15)", R"("original":16)"), "unknown format"},
      {changed("usb_power", "lid_action"), "unknown format"},
      {changed("wifi_power", "lid_action"), "unknown format"},
      {changed("381b4222f694", "381b4222-f694"), "unknown format"},
      {changed(R"("a184130835414fabbc81f71556f20b4a")", nine_plans), "unknown format"},
  };
  for (const auto& [text, reason] : cases) {
    const DataFolder data;
    put_file(data.folder / "system-tuning.json.bad", "an older one");
    put_file(data.folder / journal_name, text);
    CHECK(!MUST(load_system_tuning_journal()));
    CHECK_MESSAGE(data.logged(fmt::format("system tuning: unusable journal ({}", reason)), text);
    CHECK(MUST(win::read_file(data.folder / "system-tuning.json.bad")) == text);
    CHECK(!exists(data.folder / journal_name));
  }
}

TEST_CASE_FIXTURE(DataFolder, "a folder in the journal's place is refused and left there") {
  MUST(win::create_directory(folder / journal_name));
  CHECK(error_of(load_system_tuning_journal()) == "system tuning journal: unsafe file");
  CHECK(exists(folder / journal_name));
}

}  // namespace
}  // namespace system_tuning
