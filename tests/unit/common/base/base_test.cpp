#include <memory>

#include "common/base/bytes.hpp"
#include "common/base/ip_address.hpp"
#include "common/base/text.hpp"
#include "common/base/unicode.hpp"
#include "tests/support/check.hpp"

using namespace base;
using Texts = std::initializer_list<std::pair<std::string_view, std::string_view>>;

TEST_CASE("TRY yields a move-only value or passes the failure up with its context and code") {
  const auto unwrap = [](Result<std::unique_ptr<int>> given) -> Result<int> {
    const auto value = TRY(std::move(given).context("чтение {}", 7));
    return *value;
  };
  CHECK(MUST(unwrap(std::make_unique<int>(4))) == 4);
  CHECK(unwrap(fail(Error{"нет", 2})).error() == Error{"чтение 7: нет", 2});
}

TEST_CASE("malformed UTF-8 and unpaired surrogates are noticed and replaced") {
  for (const auto bytes : {"\xC0\x80", "\xED\xA0\x80", "\xF4\x90\x80\x80", "\xE2\x82", "\x80"}) CHECK(!is_utf8(bytes));
  CHECK(to_utf8_lossy("a\xE2\x82z\xFF") == "a\uFFFDz\uFFFD");
  CHECK(to_wide("я😀") == std::wstring{0x44F, 0xD83D, 0xDE00});
  CHECK(to_utf8(to_wide("a я € 😀")) == "a я € 😀");
  CHECK(to_utf8(std::wstring{0xD83D, L'a'}) == "\uFFFDa");
  CHECK(!to_utf8_strict(std::wstring{0xDE00}));
}

TEST_CASE("cutting and trimming keep characters whole") {
  CHECK(first_bytes("aяb", 2) == "a");
  CHECK(first_bytes("aяb", 9) == "aяb");
  CHECK(first_chars("яя😀b", 3) == "яя😀");
  CHECK(trim("\u00A0\t я б\u3000\r\n") == "я б");
  CHECK(trim(" \n") == "");
}

TEST_CASE("a logged text stays on its line, whatever it holds") {
  for (const auto& [text, line] : Texts{{"0\r\ncalc.exe\r\nrem", "0\\r\\ncalc.exe\\r\\nrem"},
                                        {std::string_view("a\tb\x1b[2J\x7f\0z", 10), "a\\tb\\x1b[2J\\x7f\\x00z"},
                                        {"\u0085\u009f\u2028\u2029", "\\u0085\\u009f\\u2028\\u2029"},
                                        {"C:\\Папка\\a\\n.log \u00a0€", "C:\\Папка\\a\\n.log \u00a0€"},
                                        {"\xff\xc2", "\xff\xc2"}}) {
    CHECK(one_line(text) == line);
  }
}

TEST_CASE("lower case is Unicode's full mapping") {
  for (const auto& [text, lowered] : Texts{
           {"C:\\ПАПКА\\Ёж.EXE", "c:\\папка\\ёж.exe"}, {"ĀāİẞK", "āāi\u0307ßk"}, {"ΟΔΟΣ\\Σ\\ΑΣ.Α", "οδος\\σ\\ασ.α"}}) {
    CHECK(to_lower(text) == lowered);
  }
}

TEST_CASE("Base64 is strict") {
  for (const auto& [bytes, text] : Texts{{"", ""}, {"\xFF", "/w=="}, {"ab", "YWI="}, {"abcdef", "YWJjZGVm"}}) {
    CHECK(to_base64(bytes) == text);
    CHECK(MUST(from_base64(text)) == bytes);
  }
  for (const auto& [text, error] : Texts{{"YW\nI", "Invalid symbol 10, offset 2."},
                                         {"YQ==YQ==", "Invalid symbol 61, offset 2."},
                                         {"YWJjZ", "Invalid input length: 5"},
                                         {"YWJ=", "Invalid last symbol 74, offset 2."},
                                         {"YWI", "Invalid padding"}}) {
    CHECK(error_of(from_base64(text)) == error);
  }
  CHECK(to_hex(*from_hex("00fFa1")) == "00ffa1");
  CHECK(!from_hex("abc"));
}

TEST_CASE("addresses are written in their canonical form") {
  for (const auto& [text, canonical] : Texts{{"10.0.0.255", "10.0.0.255"},
                                             {"::", "::"},
                                             {"FD00:0:0:1:0:0:0:001", "fd00:0:0:1::1"},
                                             {"1:0:0:2:0:0:3:4", "1::2:0:0:3:4"},
                                             {"1:2:3:4:5:6:7::", "1:2:3:4:5:6:7:0"},
                                             {"::ffff:102:304", "::ffff:1.2.3.4"}}) {
    CHECK(IpAddress::parse(text).value().text() == canonical);
  }
  for (const auto text :
       {"", "1.2.3", "01.2.3.4", "1.2.3.256", ":::", "1::2::3", "1:2:3:4:5:6:7:8::", "1.2.3.4::", "::1%1"}) {
    CHECK(!IpAddress::parse(text));
  }
  for (const auto text : {"10.0.0.0", "10.0.0.0/33", "10.0.0.0/08", "FD00::/8"}) {
    CHECK(!IpPrefix::parse_canonical(text));
  }
  const auto prefix = IpPrefix::parse_canonical("100.64.0.0/10").value();
  CHECK(prefix.contains(*IpAddress::parse("100.127.0.1")));
  CHECK(!prefix.contains(*IpAddress::parse("100.128.0.1")));
}

TEST_CASE("a user SID is \"S-1-\" and digits or dashes, 5 to 184 characters in all") {
  const std::string longest = "S-1-" + std::string(180, '5');
  const std::pair<std::string, bool> cases[] = {
      {"S-1-5-21-0-0-0-1000", true},
      {"S-1-5", true},
      {longest, true},
      {"S-1-", false},
      {longest + "5", false},
      {"s-1-5", false},
      {"S-2-5", false},
      {"S-1-5-21-a", false},
      {"S-1-5 ", false},
  };
  for (const auto& [text, valid] : cases) CHECK_MESSAGE(is_sid_text(text) == valid, text);
}
