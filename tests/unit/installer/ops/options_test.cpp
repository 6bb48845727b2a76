#include "installer/ops/options.hpp"

#include "tests/support/check.hpp"

namespace {

using Arguments = std::vector<std::string>;

Result<ops::InstallerOptions> parse(const Arguments& arguments, std::string_view line = "setup.exe") {
  return ops::parse_options(arguments, line);
}

}  // namespace

TEST_CASE("switches are whole arguments in any letter case, and the last scope wins") {
  const auto options =
      MUST(parse({"/s", "--Passive", "/updater", "/ALLUSERS", "--current-user", "x/R", "--dir", "/R"}));
  CHECK((options.silent && options.passive && options.update && !options.relaunch && !options.uninstall));
  CHECK(options.scope == ops::InstallScope::current_user);
  CHECK(options.dir == win::Path("/R"));
}

TEST_CASE("what follows /ARGS belongs to the application") {
  const auto options = MUST(parse({"/R", "/args", "/S", "", "--dir"}));
  CHECK(!options.silent);
  CHECK(options.launch_args == Arguments{"/S", "", "--dir"});
}

TEST_CASE("a switch needs its value") {
  CHECK(error_of(parse({"--dir"})) == "Отсутствует путь каталога для параметра --dir");
  CHECK(error_of(parse({"--verify-payload", ""})) == "Отсутствует путь файла для параметра --verify-payload");
  CHECK(error_of(parse({"/D=", "C:\\x"}, "setup.exe /D= C:\\x")) == "Пустое значение для параметра /D=");
}

TEST_CASE("/D= takes the rest of the raw command line unless it is quoted") {
  const struct {
    Arguments arguments;
    std::string_view line;
    std::string_view dir;
  } cases[] = {
      {{"/d=C:\\a", "b", "/Args", "c"}, "setup.exe\t/d=C:\\a  b  /Args c", "C:\\a  b"},
      {{"/D=C:\\a b", "/S"}, R"(setup.exe /D="C:\a b" /S)", "C:\\a b"},
      {{"/D=C:\\a b", "/S"}, R"(setup.exe "/D=C:\a b" /S)", "C:\\a b"},
      {{"/D=C:\\a"}, R"("C:\x /D=y\setup.exe" /D=C:\a)", "C:\\a"},
      {{"--dir", "C:\\a", "/ARGS", "/D=b"}, R"(setup.exe --dir C:\a /ARGS /D=b)", "C:\\a"},
  };
  for (const auto& [arguments, line, dir] : cases) CHECK(MUST(parse(arguments, line)).dir.value().text() == dir);
}
