#include "installer/ops/path_entry.hpp"

#include "common/base/text.hpp"
#include "common/win/search_path.hpp"
#include "installer/ops/folder.hpp"
#include "installer/ops/registry.hpp"
#include "tests/support/check.hpp"
#include "tests/support/scratch.hpp"

namespace {

enum class Change { add, remove };

}  // namespace

TEST_CASE("PATH changes by the installer's own entry only") {
  using enum Change;
  const std::string longest(32'760 - 6, 'x');
  const struct {
    Change change;
    std::string path, marker, path_after, marker_after;
  } cases[] = {
      {add, "", "", R"(C:\Яд)", R"(C:\Яд)"},
      // The user's own entry is not ours to take away, but one that an earlier install added stays ours.
      {add, R"(a; "c:\ЯД\" ;)", "", R"(a; "c:\ЯД\" ;)", "none"},
      {add, R"(C:\old;C:\Яд)", R"(C:\old)", R"(C:\Яд)", "none"},
      {add, R"(a; "c:\ЯД\" ;)", R"(c:\яд)", R"(a; "c:\ЯД\" ;)", R"(C:\Яд)"},
      {add, R"(C:\old;;a)", R"(c:\OLD\)", R"(;a;C:\Яд)", R"(C:\Яд)"},
      {add, longest, "", longest + R"(;C:\Яд)", R"(C:\Яд)"},
      {add, longest + 'x', "", longest + 'x', ""},
      {remove, R"(C:\Яд;;a;c:\яд\;)", R"(C:\Яд)", ";a;", "none"},
      // Another install has marked its own entry since this one was found.
      {remove, R"(C:\Яд;a)", R"(C:\other)", R"(C:\Яд;a)", R"(C:\other)"},
  };
  const auto environment = MUST(win::open_environment_key(HKEY_CURRENT_USER));
  const auto marker = MUST(ops::create_registry_key(HKEY_CURRENT_USER, R"(Software\Quenderwick\CLI)"));
  for (const auto& row : cases) {
    MUST(ops::write_registry_string(environment, "Path", row.path));
    MUST(ops::write_registry_string(marker, "PathEntry", row.marker));
    const ops::Installation installation{MUST(ops::settle(win::Path(R"(C:\Яд)")))};
    if (row.change == add) {
      ops::add_path_entry(installation).ignore();
    } else {
      ops::remove_path_entry(installation, R"(C:\Яд)").ignore();
    }
    CHECK(environment.read_text("Path").value() == row.path_after);
    CHECK(marker.read_text("PathEntry").value_or("none") == row.marker_after);
  }

  const auto malformed = win::RegistryValue::from_text(L"a;\xD800");
  MUST(environment.write("Path", malformed));
  CHECK(!ops::add_path_entry({MUST(ops::settle(win::Path(R"(C:\new)")))}));
  CHECK(MUST(environment.read("Path")) == malformed);
}

TEST_CASE("the marked entry is the installation's however it spells the folder") {
  const Scratch scratch;
  MUST(win::create_directories(scratch / "Папка" / "x"));
  const ops::Installation installation{MUST(ops::settle(scratch / "Папка"))};
  const win::Handle folder =
      MUST(win::open_file(installation.dir, {.access = FILE_READ_ATTRIBUTES, .flags = FILE_FLAG_BACKUP_SEMANTICS}));
  const ops::Place place = MUST(ops::Place::of(folder.get()));
  const auto marker = MUST(ops::create_registry_key(HKEY_CURRENT_USER, R"(Software\Quenderwick\CLI)"));
  const std::string spelt = base::replace_all(scratch.folder.text(), "\\", "/");
  for (const std::string& ours : {spelt + "/ПАПКА/", spelt + R"(\Папка\x\..\.)", R"(")" + spelt + R"(\папка")"}) {
    MUST(ops::write_registry_string(marker, "PathEntry", ours));
    CHECK_MESSAGE(ops::find_path_entry(installation, place) == ours, ours);
  }
  for (const std::string& theirs : {spelt + R"(\Папка\x)", spelt, std::string(R"(Папка)"), std::string()}) {
    MUST(ops::write_registry_string(marker, "PathEntry", theirs));
    CHECK_MESSAGE(!ops::find_path_entry(installation, place), theirs);
  }
}
