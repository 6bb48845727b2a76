#include <windows.h>

#include <psapi.h>

#include "service/client/client_file.hpp"
#include "service/protocol/core_config.hpp"
#include "tests/unit/service/supervisor/fixture.hpp"

TEST_CASE_FIXTURE(Desktop, "a client's file is opened only by a local absolute path, and as the client") {
  const std::string path = put_file(app / "a.txt", "a").text();
  const auto open = [&](std::string_view text) {
    return error_of(client::open_client_file_impersonated(client.pipe, text, "файл"));
  };
  for (const std::string& good : {path, R"(\\?\)" + path, base::replace_all(path, "\\", "/")}) CHECK(open(good) == "");
  for (const char* bad : {R"(\\host\c\a)", R"(\\?\UNC\host\c\a)", R"(\\.\C:\a)", R"(\a)", "a.txt", "C:a", ""}) {
    CHECK(open(bad) == "файл должен быть локальным абсолютным путём");
  }
  CHECK(open(path + "x").starts_with("не удалось открыть файл " + path + "x: "));
  CHECK(open(app.folder.text()) == "файл не является обычным файлом");
  win::Handle token;
  CHECK_FALSE(OpenThreadToken(GetCurrentThread(), TOKEN_QUERY, TRUE, token.put()));
  CHECK(error_of(client::open_client_file_impersonated(nullptr, path, "файл"))
            .starts_with("не удалось проверить права доступа клиента"));
}

TEST_CASE_FIXTURE(Desktop, "staging refuses whatever is not the file that the request describes") {
  protocol::StartRequest start = request(CoreEngine::xray);
  std::string expected;
  SUBCASE("another digest") {
    start.extra_files[0].sha256 = win::sha256_hex("others");
    expected = "исходный файл Windows TUN не прошёл проверку: geoip.dat";
  }
  SUBCASE("another size") {
    ++start.core.size;
    expected = "исходный файл Windows TUN не прошёл проверку: xray.exe";
  }
  SUBCASE("the right Wintun from the wrong place") {
    start.extra_files[1] = describe_file(put_file(app / "elsewhere" / "wintun.dll", "driver"));
    expected = "Windows Xray-TUN Wintun находится вне каталога приложения";
  }
  SUBCASE("no Wintun beside the application") {
    MUST(win::delete_file(app / "wintun.dll"));
    expected = "Windows Xray-TUN Wintun is missing; reinstall or update the application";
  }
  SUBCASE("a rule file that the client cannot open") {
    start = request(CoreEngine::sing_box, R"({"route":{"rule_set":[{"type":"local","path":"C:\\rules\\a.srs"}]}})");
    expected = R"(не удалось открыть файл правил Windows TUN C:\rules\a.srs: )";
  }
  SUBCASE("a rule file over 64 MiB") {
    const Path rules = put_file(app / "rules" / "big.srs", "");
    {
      const win::Handle file = MUST(win::open_file(rules, {.access = GENERIC_WRITE}));
      MUST(win::seek(file.get(), protocol::max_rule_file_size + 1));
      REQUIRE(SetEndOfFile(file.get()));
    }
    start = request(CoreEngine::sing_box, fmt::format(R"({{"route":{{"rule_set":[{{"type":"local","path":"{}"}}]}}}})",
                                                      base::replace_all(rules.text(), "\\", "\\\\")));
    expected = fmt::format("файл правил Windows TUN {} превышает допустимый размер", rules);
  }
  SUBCASE("a runtime root that is no folder") {
    put_file(root, "");
    expected = fmt::format("каталог staging Windows TUN {} небезопасен", root);
  }
  CHECK(error_of(launch(start)).substr(0, expected.size()) == expected);
  CHECK(calls("bootstrap").empty());
  check_nothing_left();
}

TEST_CASE_FIXTURE(Desktop, "a core of 200 MiB is staged as a stream") {
  protocol::StartRequest start = request();
  {
    const win::Handle file = MUST(win::open_file(Path(start.core.path), {.access = GENERIC_WRITE}));
    MUST(win::seek(file.get(), 200 << 20));
    REQUIRE(SetEndOfFile(file.get()));
  }
  const auto memory = [] {
    PROCESS_MEMORY_COUNTERS counters{};
    REQUIRE(GetProcessMemoryInfo(GetCurrentProcess(), &counters, sizeof counters));
    return counters;
  };
  start.core = describe_file(Path(start.core.path));
  std::ranges::transform(start.core.sha256, start.core.sha256.begin(), ::toupper);

  const std::size_t before = memory().WorkingSetSize;
  const StagedStart staged = MUST(stage_start(client, start));
  const std::size_t added = memory().PeakWorkingSetSize - before;
  REQUIRE(before > 0);
  CHECK(added < 16 << 20);
  CHECK(Path(staged.request.core.path).parent() == staged.ingress.path());
  CHECK(MUST(win::metadata(Path(staged.request.core.path))).size == 200 << 20);
}

TEST_CASE_FIXTURE(Desktop, "a rule file is staged as a copy, which the staged configuration names in its place") {
  const Path rules = put_file(app / "rules" / "own.SRS", "rules");
  const std::string named = fmt::format(R"("{}")", base::replace_all(rules.text(), "\\", "\\\\"));
  const std::string config =
      R"({ "route" : {"rule_set": [{"path": )" + named + R"( , "type":"local"}]}, "x":"\u00e9"})";
  const protocol::StartRequest start = request(CoreEngine::sing_box, config);
  const StagedStart staged = MUST(stage_start(client, start));

  REQUIRE(staged.rule_files.size() == 1);
  const protocol::SourceFile& copy = staged.rule_files[0];
  CHECK(copy == protocol::SourceFile{(staged.ingress.path() / "rules-1.SRS").text(), "rules-1.SRS",
                                     win::sha256_hex("rules"), 5});
  CHECK(MUST(win::read_file(Path(copy.path))) == "rules");
  const std::string expected = base::replace_all(config, named, R"("rules-1.SRS")");
  CHECK(MUST(win::read_file(Path(staged.request.config.path))) == expected);
  CHECK(staged.request.config.size == expected.size());
  CHECK(staged.request.config.sha256 == win::sha256_hex(expected));
  CHECK(staged.request.config.file_name == start.config.file_name);
}

// The configurations that the tests send as the application does, the end-to-end tests' with their spacing.
TEST_CASE_FIXTURE(Desktop, "a configuration that names no place of its own is staged byte for byte") {
  const std::pair<CoreEngine, std::string_view> configs[] = {
      {CoreEngine::sing_box, "{}"},
      {CoreEngine::sing_box,
       R"({"inbounds": [{"type": "tun", "interface_name": "tun0", "address": ["172.19.0.1/30", "fd00::1/126"]}]})"},
      {CoreEngine::mihomo,
       R"({"tun": {"device": "tun0", "inet4-address": ["172.19.0.1/30"], "inet6-address": ["fd00::1/126"]}})"},
      {CoreEngine::xray,
       R"({"inbounds": [{"protocol": "tun", "settings": {"name": "tun0", "gateway": ["172.19.0.1/30", "fd00::1/126"]}}]})"},
      {CoreEngine::sing_box,
       R"({"route":{"rule_set":[{"type":"local","path":"in-stage.srs"}]},"log":{"output":"a.log"}})"},
  };
  for (const auto& [engine, config] : configs) {
    CAPTURE(config);
    const protocol::StartRequest start = request(engine, config);
    const StagedStart staged = MUST(stage_start(client, start));
    CHECK(staged.rule_files.empty());
    CHECK(MUST(win::read_file(Path(staged.request.config.path))) == config);
    protocol::SourceFile as_sent = staged.request.config;
    as_sent.path = start.config.path;
    CHECK(as_sent == start.config);
  }
}
