#include "cli/commands/rendering.hpp"
#include "cli/commands/response.hpp"
#include "tests/support/check.hpp"

namespace commands {
namespace {

using Cases = std::initializer_list<std::pair<std::string_view, std::string_view>>;

TEST_CASE("reply lines") {
  for (const char* line : {R"({"v":1,"id":1,"kind":"result"})", R"([1,1,"result",null,null])",
                           " {\"error\":null,\"new\":[{}],\"data\":null,\"kind\":\"result\",\"id\":1,\"v\":1}\r\n"}) {
    const Response reply = MUST(parse_response(line));
    CHECK((reply.v == 1 && reply.id == 1 && reply.kind == "result" && reply.payload().is_null() && !reply.error));
  }
  CHECK(MUST(parse_response(R"([1,1,"",null,{"exit":4,"new":0,"code":"c","message":"m"}])")).error ==
        Error{"c", "m", 4});

  for (const char* line : {R"({"v":1,"id":1})", R"({"v":1,"id":1,"kind":"a","kind":"a"})", R"([1,1,"result"])",
                           R"({"v":65536,"id":1,"kind":"a"})", R"({"v":1,"id":1,"kind":"a"}{})",
                           R"([1,1,"",null,{"code":"c","message":"m"}])", R"([1,1,"",null,["c","m",256]])"}) {
    CHECK_MESSAGE(!parse_response(line), line);
  }
}

TEST_CASE("data is shown by the first shape that it has") {
  for (const auto& [data, text] : Cases{
           {R"({"message":"Есть","downloadBps":1})", "Есть"},
           {R"({"downloadBps":1.5e9,"uploadBps":12345678,"ping":{"avgMs":18.7,"jitterMs":4.26},"server":"s",
                "route":"vpn","routed":true})",
            "Загрузка: 1,5 Гбит/с\nОтдача:   12,3 Мбит/с\nПинг:     19 мс (джиттер 4,3 мс)\nСервер:   s · через VPN\n"
            "Проверка шла по правилам маршрутизации конфига"},
           {R"({"downloadBps":0})",
            "Загрузка: 0,0 Мбит/с\nОтдача:   не измерена\nПинг:     0,0 мс (джиттер 0,0 мс)\nСервер:   — · напрямую"},
           {R"({"downloadBps":0,"uploadError":"сбой"})",
            "Загрузка: 0,0 Мбит/с\nОтдача:   сбой\nПинг:     0,0 мс (джиттер 0,0 мс)\nСервер:   — · напрямую"},
           {R"([{"routerId":"r","name":"Дом","state":"on"},7])", "r  Дом  on\n    "},
           {R"([{"id":"1","name":"a","country":"DE"},{"routerId":"r","name":"b"}])", "1  a  DE\n  b  "},
           {R"({"autoStart":true,"games":[{"id":"1","title":"a","selected":true},{"id":"2","title":"b","saved":true},
                                          {"id":"3","title":"c"}]})",
            "1  a  (выбрана)\n2  b\n3  c  (найдена на устройстве)\nЗапускать вместе с игрой: включено"},
           {R"({"games":[],"profiles":[]})",
            "Игр нет — выберите игру в приложении («Игровое ускорение»)\nЗапускать вместе с игрой: выключено"},
           {R"({"profiles":[{"id":"1","name":"a","active":true},{"id":"2","name":"b"}]})", "1  a  (применён)\n2  b"},
           {R"({"profiles":[]})", "Профилей нет — сохраните их в приложении (Настройки → «Профили»)"},
           {R"({"phase":"networkPaused","config":{"name":"a"},"mode":"tun","engine":"e","ip":"::1"})",
            "Напрямую по правилу сети\nКонфиг: a\nРежим: tun · Движок: e\nIP: ::1"},
           {R"({"phase":"connected","killSwitchBlocking":true})",
            "Интернет заблокирован\nКонфиг: —\nРежим: — · Движок: —\nIP: —"},
           {R"({"phase":"new"})", "Отключено\nКонфиг: —\nРежим: — · Движок: —\nIP: —"},
           {R"({"message":1,"downloadBps":"1","phase":1,"ip":"::1"})", "::1"},
           {"[]", ""},
           {"null", "Готово"},
           {R"("text")", "Готово"},
       }) {
    CHECK(render_result_text(MUST(json::parse(data))) == text);
  }
}

TEST_CASE("speed test progress") {
  for (const auto& [data, text] : Cases{{"null", "Пинг…"},
                                        {R"({"phase":"upload"})", "Отдача…"},
                                        {R"({"phase":"download","speedBps":250000000})", "Загрузка… 250 Мбит/с"}}) {
    CHECK(render_speedtest_progress(MUST(json::parse(data))) == text);
  }
}

TEST_CASE("numbers choose their unit before they are rounded, and ties go to the even digit") {
  CHECK(format_bitrate(999'999'999) == "1000 Мбит/с");
  CHECK(format_bitrate(1e9) == "1,0 Гбит/с");
  CHECK(format_bitrate(99'960'000) == "100,0 Мбит/с");
  CHECK(format_bitrate(250'500'000) == "250 Мбит/с");
  CHECK(format_bitrate(251'500'000) == "252 Мбит/с");
  CHECK(format_decimal_comma(0.25) == "0,2 мс");
  CHECK(format_decimal_comma(0.75) == "0,8 мс");
  CHECK(format_decimal_comma(10.5) == "10 мс");
}

}  // namespace
}  // namespace commands
