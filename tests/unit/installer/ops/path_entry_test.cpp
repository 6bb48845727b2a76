#include "installer/ops/path_entry.hpp"

#include "common/win/search_path.hpp"
#include "installer/ops/registry.hpp"
#include "tests/support/check.hpp"

TEST_CASE("PATH changes by the installer's own entry only") {
  using enum ops::PathChange;
  const std::string longest(32'760 - 6, 'x');
  const struct {
    ops::PathChange change;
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
      {remove, R"(C:\Яд;a)", R"(C:\other)", R"(C:\Яд;a)", R"(C:\other)"},
  };
  const auto environment = MUST(win::open_environment_key(HKEY_CURRENT_USER));
  const auto marker = MUST(ops::create_registry_key(HKEY_CURRENT_USER, R"(Software\Quenderwick\CLI)"));
  for (const auto& row : cases) {
    MUST(ops::write_registry_string(environment, "Path", row.path));
    MUST(ops::write_registry_string(marker, "PathEntry", row.marker));
    ops::update_path_entry({win::Path(R"(C:\Яд)")}, row.change).ignore();
    CHECK(environment.read_text("Path").value() == row.path_after);
    CHECK(marker.read_text("PathEntry").value_or("none") == row.marker_after);
  }

  const auto malformed = win::RegistryValue::from_text(L"a;\xD800");
  MUST(environment.write("Path", malformed));
  CHECK(!ops::update_path_entry({win::Path(R"(C:\new)")}, add));
  CHECK(MUST(environment.read("Path")) == malformed);
}
