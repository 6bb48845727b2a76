// How a type states its JSON form: a `describe` function beside it, whose one list reads the type, writes it and words
// its faults. This header is light on purpose; only the source files that read or write include codec.hpp.
//
//   constexpr auto describe(json::Tag<Filter>) {
//     return json::record("Filter", json::field("key", &Filter::key), json::field("id", &Filter::id).sparse());
//   }
//   constexpr auto describe(json::Tag<Phase>) { return json::names("intent", "committed"); }
//   constexpr auto describe(json::Tag<std::variant<Open, Close>>) { return json::tagged_enum("Order", "type"); }
//
// A member may be a bool, an integer, a std::string, a json::Value, a described type, or a std::optional, std::vector
// or std::array of these.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

namespace json {

template <class T>
struct Tag {};

enum class Presence : std::uint8_t {
  required,   // though an object, unlike an array, may leave out a std::optional; none is written as null
  defaulted,  // may be left out, and then keeps the member's initial value; always written
  sparse,     // may be left out, and is not written while it is none, empty, false or zero
};

template <class Owner, class Member>
struct Field {
  std::string_view key;
  Member Owner::* member;
  Presence presence = Presence::required;

  constexpr Field defaulted() const { return {key, member, Presence::defaulted}; }
  constexpr Field sparse() const { return {key, member, Presence::sparse}; }
};

template <class Owner, class Member>
constexpr Field<Owner, Member> field(std::string_view key, Member Owner::* member) {
  return {key, member};
}

// What is said of a record as a whole.
struct Heading {
  std::string_view noun;  // faults call the record by the noun and the name: "struct Filter"
  std::string_view name;
  std::string_view tag = {};
  bool skips_unknown_keys = false;
};

// `with_fields(f)` calls `f(fields...)`: a closure is far cheaper to compile than a std::tuple.
template <class WithFields>
struct Record {
  Heading heading;
  WithFields with_fields;

  constexpr Record skip_unknown_keys() const { return {{heading.noun, heading.name, heading.tag, true}, with_fields}; }

  // The name that selects this record among the alternatives of a `tagged_enum`.
  constexpr Record tagged(std::string_view tag) const {
    return {{heading.noun, heading.name, tag, heading.skips_unknown_keys}, with_fields};
  }
};

// Read from an object, or from an array of the fields in this order; written as an object in this order.
constexpr auto record(std::string_view name, auto... fields) {
  const auto with_fields = [fields...](auto visit) { return visit(fields...); };
  return Record<decltype(with_fields)>{{"struct", name}, with_fields};
}

// An alternative of a `tagged_enum` that is no record in its own right: "struct variant Order::Open" in faults.
constexpr auto alternative(std::string_view tag, std::string_view name, auto... fields) {
  auto described = record(name, fields...).tagged(tag);
  described.heading.noun = "struct variant";
  return described;
}

// An alternative without fields. It ignores whatever stands beside its tag in an object.
constexpr auto unit_alternative(std::string_view tag) {
  return alternative(tag, tag).skip_unknown_keys();
}

// A std::variant of tagged records: the tag is the member `tag_key` among the record's own, or an array's first
// element.
struct TaggedEnum {
  std::string_view name;
  std::string_view tag_key;
};

constexpr TaggedEnum tagged_enum(std::string_view name, std::string_view tag_key) {
  return {name, tag_key};
}

// An enum whose values count up from zero, written as these names.
constexpr auto names(auto... name) {
  return std::array<std::string_view, sizeof...(name)>{name...};
}

template <class Enum>
constexpr std::string_view name_of(Enum value) {
  return describe(Tag<Enum>{})[static_cast<std::size_t>(value)];
}

}  // namespace json
