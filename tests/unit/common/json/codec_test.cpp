#include "common/json/codec.hpp"

#include "tests/support/check.hpp"

namespace {

enum class Color : std::uint8_t { red, green };
constexpr auto describe(json::Tag<Color>) {
  return json::names("red", "green");
}

struct Pen {
  std::uint8_t width = 0;
  std::optional<Color> color;
  std::vector<std::int16_t> dashes{4};
  bool wet = false;
  bool operator==(const Pen&) const = default;
};
constexpr auto describe(json::Tag<Pen>) {
  return json::record("Pen", json::field("width", &Pen::width), json::field("color", &Pen::color),
                      json::field("dashes", &Pen::dashes).defaulted(), json::field("wet", &Pen::wet).sparse());
}

struct Note {
  json::Value body;
};
constexpr auto describe(json::Tag<Note>) {
  return json::record("Note", json::field("body", &Note::body)).skip_unknown_keys();
}

}  // namespace

TEST_CASE("a record reads from either form, fills in what may be absent and is written in its declared order") {
  for (const auto& [text, written] : std::initializer_list<std::pair<std::string, std::string>>{
           {R"({"width":255})", R"({"width":255,"color":null,"dashes":[4]})"},
           {"[1,null]", R"({"width":1,"color":null,"dashes":[4]})"},
           {R"([1,{"green":null},[],true])", R"({"width":1,"color":"green","dashes":[],"wet":true})"},
           {R"({"wet":true,"dashes":[-32768],"color":"red","w\u0069dth":2})",
            R"({"width":2,"color":"red","dashes":[-32768],"wet":true})"},
       }) {
    const Pen pen = MUST(json::from_text<Pen>(text));
    CHECK(json::to_text(pen) == written);
    CHECK(MUST(json::from_text<Pen>(written)) == pen);
  }
}

TEST_CASE("faults of shape and width") {
  for (const auto& [text, fault] : std::initializer_list<std::pair<std::string, std::string>>{
           {"null", "invalid type: null, expected struct Pen"},
           {R"({"color":null})", "missing field `width`"},
           {R"({"Width" 1})", "unknown field `Width`, expected one of `width`, `color`, `dashes`, `wet`"},
           {R"({"color":null,"color":7})", "duplicate field `color`"},
           {"[1]", "invalid length 1, expected struct Pen with 4 elements"},
           {"[1,null,[],true,]", "trailing comma"},
           {"[256]", "invalid value: integer `256`, expected u8"},
           {"[-1]", "invalid value: integer `-1`, expected u8"},
           {"[35.0]", "invalid type: floating point `35.0`, expected u8"},
           {R"(["3\"5"])", R"(invalid type: string "3\"5", expected u8)"},
           {"[true]", "invalid type: boolean `true`, expected u8"},
           {"[tru]", "expected ident"},
           {R"([1,"Red"])", "unknown variant `Red`, expected `red` or `green`"},
           {R"([1,{"red":1}])", "invalid type: integer `1`, expected unit"},
           {"[1,null,{}]", "invalid type: map, expected a sequence"},
           {"[1,null,[32768]]", "invalid value: integer `32768`, expected i16"},
           {"[1,null,[-32769]]", "invalid value: integer `-32769`, expected i16"},
           {"[1,null,[],[]]", "invalid type: sequence, expected a boolean"},
       }) {
    const std::string placed = error_of(json::from_text<Pen>(text));
    CHECK(placed.substr(0, placed.find(" at line 1 column ")) == fault);
    CHECK(placed != fault);
  }
}

TEST_CASE("some faults depend on where the record came from") {
  struct Case {
    std::string text, from_text, parsed, buffered;
  };
  const std::string single_key = "invalid value: map, expected map with a single key";
  const std::string string_or_map = "invalid type: integer `7`, expected string or map";
  const std::string unit = "invalid type: map, expected unit";
  for (const Case& c : std::initializer_list<Case>{
           {"[1,null,[],true,[5],6]", "trailing characters", "invalid length 6, expected fewer elements in array",
            "invalid length 6, expected 4 elements in sequence"},
           {"[1,7]", "expected value", string_or_map, string_or_map},
           {"[1,{}]", "expected value", single_key, single_key},
           {R"([1,{"red":null,"green":null}])", "expected value", single_key, single_key},
           {R"([1,{"red":{}}])", unit, unit, ""},
           {R"({"width":1,"width":2})", "duplicate field `width`", "", "duplicate field `width`"},
           {R"({"width":[],"wet":{}})", "invalid type: sequence, expected u8", "invalid type: map, expected a boolean",
            "invalid type: sequence, expected u8"},
       }) {
    CAPTURE(c.text);
    CHECK(error_of(json::from_text<Pen>(c.text)).starts_with(c.from_text + " at line 1"));
    CHECK(error_of(json::from_value<Pen>(MUST(json::parse(c.text)))) == c.parsed);
    CHECK(error_of(json::from_text<Pen>(c.text, json::Source::buffered)) == c.buffered);
  }
}

TEST_CASE("a lenient record skips unknown keys, but not broken or repeated ones") {
  CHECK(json::to_text(MUST(json::from_text<Note>(R"({"":[{}],"body":{"b":1,"a":2},"x":1,"x":2})"))) ==
        R"({"body":{"a":2,"b":1}})");
  CHECK(error_of(json::from_text<Note>(R"({"x":[1,],"body":1})")) == "trailing comma at line 1 column 9");
  CHECK(error_of(json::from_text<Note>(R"({"body":1,"body":1})")) == "duplicate field `body` at line 1 column 16");
  CHECK(error_of(json::from_text<Note>("[]")).starts_with("invalid length 0, expected struct Note with 1 element at"));
}
