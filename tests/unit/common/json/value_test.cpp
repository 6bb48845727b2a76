#include "common/json/value.hpp"

#include <limits>

#include "tests/support/check.hpp"

using Texts = std::initializer_list<std::pair<std::string, std::string>>;

TEST_CASE("each syntax fault has its own words and its position") {
  for (const auto& [text, fault] : Texts{
           {"", "EOF while parsing a value at line 1 column 0"},
           {"[1,", "EOF while parsing a value at line 1 column 3"},
           {"nul", "EOF while parsing a value at line 1 column 3"},
           {"-", "EOF while parsing a value at line 1 column 1"},
           {"[1", "EOF while parsing a list at line 1 column 2"},
           {R"({"a")", "EOF while parsing an object at line 1 column 4"},
           {R"("a\u12)", "EOF while parsing a string at line 1 column 6"},
           {R"({"a" 1})", "expected `:` at line 1 column 6"},
           {"[1 2]", "expected `,` or `]` at line 1 column 4"},
           {R"({"a":1])", "expected `,` or `}` at line 1 column 7"},
           {"[\r\n\ttrux]", "expected ident at line 2 column 5"},
           {"[,1]", "expected value at line 1 column 2"},
           {"\xEF\xBB\xBF{}", "expected value at line 1 column 1"},
           {R"("\x")", "invalid escape at line 1 column 3"},
           {R"("\u+123")", "invalid escape at line 1 column 7"},
           {"01", "invalid number at line 1 column 2"},
           {"1.e3", "invalid number at line 1 column 3"},
           {"1e309", "number out of range at line 1 column 5"},
           {"0.1e99999999999999999999", "number out of range at line 1 column 24"},
           {"-1" + std::string(400, '0') + "e-9", "number out of range at line 1 column 405"},
           {"\"\xC3\"", "invalid unicode code point at line 1 column 3"},
           {"\"\xED\xA0\x80\\n\"", "invalid unicode code point at line 1 column 7"},
           {"\"\t\"", R"(control character (\u0000-\u001F) found while parsing a string at line 1 column 2)"},
           {"{1:2}", "key must be a string at line 1 column 2"},
           {R"("\udc00")", "lone leading surrogate in hex escape at line 1 column 7"},
           {R"("\ud800\u0041")", "lone leading surrogate in hex escape at line 1 column 13"},
           {R"("\ud800x")", "unexpected end of hex escape at line 1 column 8"},
           {"[1,]", "trailing comma at line 1 column 4"},
           {R"({"a":1,})", "trailing comma at line 1 column 8"},
           {"{} \nx", "trailing characters at line 2 column 1"},
           {std::string(100'000, '['), "recursion limit exceeded at line 1 column 128"},
       }) {
    CHECK(error_of(json::parse(text)) == fault);
    json::Reader skipper(text);
    skipper.skip();
    CHECK(error_of(skipper.finish()) == fault);
  }
  CHECK(json::parse(std::string(127, '[') + std::string(127, ']')));
}

TEST_CASE("a document that is cut off anywhere is refused as such") {
  const std::string whole = R"({"a":[-1.5e+3,true,null,{}],"я\ud83d\ude00\n":false})";
  REQUIRE(json::parse(whole));
  for (std::size_t size = 0; size < whole.size(); ++size) {
    const std::vector<char> exact(whole.data(), whole.data() + size);  // so that the sanitizer sees an overrun
    CHECK(error_of(json::parse({exact.data(), size})).starts_with("EOF while parsing"));
  }
}

TEST_CASE("what is read is written in one canonical form, which reads back equal") {
  for (const auto& [text, written] : Texts{
           {"[18446744073709551615, -9223372036854775808]", "[18446744073709551615,-9223372036854775808]"},
           {"[18446744073709551616,-9223372036854775809]", "[1.8446744073709552e19,-9.223372036854776e18]"},
           {"[1,1.0,1E2,0.1,-0,15e-8,1e-999,0.0e999]", "[1,1.0,100.0,0.1,-0.0,1.5e-7,0.0,0.0]"},
           {R"("\u0000\u001F\b\f\n\r\t\"\\\/\u007f\u044F\uD83D\uDE00")",
            "\"\\u0000\\u001f\\b\\f\\n\\r\\t\\\"\\\\/\x7Fя😀\""},
           {R"({"я":0, "b":1, "\u0061":"\n", "B":{}, "b":[]})", R"({"B":{},"a":"\n","b":[],"я":0})"},
       }) {
    const json::Value value = MUST(json::parse(text));
    CHECK(json::to_text(value) == written);
    CHECK(MUST(json::parse(written)) == value);
  }
}

TEST_CASE("a value gives itself only as what it is") {
  const json::Value value = MUST(json::parse(R"({"max":18446744073709551615,"low":-1,"one":1.0,"none":null})"));
  CHECK(value["max"].as_u64() == std::numeric_limits<std::uint64_t>::max());
  CHECK(!value["low"].as_u64());
  CHECK(value["low"].as_double() == -1.0);
  CHECK(!value["one"].as_u64());
  CHECK(value["one"] != json::Value(1));
  CHECK(json::Value(1) == json::Value(1U));
  CHECK(value.find("none"));
  CHECK(!value.find("absent"));
  CHECK(value["absent"]["deeper"].is_null());
}

TEST_CASE("indented text has one item a line and keeps empty lists on theirs") {
  const json::Object object{{"a", json::Array{"x", json::Object{{"b", true}}}}, {"c", json::Array{}}};
  CHECK(json::to_text(object, json::Style::indented) == R"({
  "a": [
    "x",
    {
      "b": true
    }
  ],
  "c": []
})");
}
