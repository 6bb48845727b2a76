// Reads and writes described types (describe.hpp): `from_text`, `from_value` and `to_text`, at the end of this file.
// Include it from source files only, so that each type's codec is compiled where it is used and nowhere else.
#pragma once

#include <array>
#include <bit>
#include <concepts>
#include <cstddef>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "common/base/result.hpp"
#include "common/json/describe.hpp"
#include "common/json/reader.hpp"
#include "common/json/shapes.hpp"
#include "common/json/value.hpp"
#include "common/json/writer.hpp"

namespace json {

namespace detail {

template <class T>
constexpr auto description = describe(Tag<T>{});

template <class T>
constexpr bool is_optional = false;
template <class T>
constexpr bool is_optional<std::optional<T>> = true;

template <class Owner, class Member>
constexpr FieldShape shape_of(const Field<Owner, Member>& field) {
  const bool required = field.presence == Presence::required;
  return {field.key, required && !is_optional<Member>, required};
}

template <class T>
bool is_empty(const T& value) {
  if constexpr (is_optional<T> || std::integral<T>) return !value;
  if constexpr (std::same_as<T, Value>) return value.is_null();
  if constexpr (requires { value.empty(); }) return value.empty();
  return false;
}

}  // namespace detail

// The codec of a record. A type with a form of its own specializes this template, as the standard types do below.
// `read` is given a freshly initialized value.
template <class T>
struct Codec {
  static void read(Reader& reader, T& record, std::string_view tag_key = {}) {
    static constexpr auto fields = detail::description<T>.with_fields(
        [](auto... field) { return std::array<detail::FieldShape, sizeof...(field)>{detail::shape_of(field)...}; });
    static_assert(fields.size() <= detail::RecordShape::max_fields);
    detail::read_record(reader, {detail::description<T>.heading, fields}, {&record, read_field}, tag_key);
  }

  static void write(Writer& writer, const T& record, std::string_view tag_key = {}) {
    writer.begin_object();
    if (!tag_key.empty()) {
      writer.key(tag_key);
      writer.string(detail::description<T>.heading.tag);
    }
    detail::description<T>.with_fields(
        [&](auto... field) { (write_member(writer, field.key, field.presence, record.*field.member), ...); });
    writer.end_object();
  }

 private:
  static void read_field(void* record, std::size_t index, Reader& reader) {
    detail::description<T>.with_fields([&](auto... field) {
      ((index-- == 0 ? read_member(reader, static_cast<T*>(record)->*field.member) : void()), ...);
    });
  }

  template <class Member>
  static void read_member(Reader& reader, Member& member) {
    Codec<Member>::read(reader, member);
  }

  template <class Member>
  static void write_member(Writer& writer, std::string_view key, Presence presence, const Member& member) {
    if (presence == Presence::sparse && detail::is_empty(member)) return;
    writer.key(key);
    Codec<Member>::write(writer, member);
  }
};

template <>
struct Codec<bool> {
  static void read(Reader& reader, bool& flag) { flag = reader.read_bool(); }
  static void write(Writer& writer, bool flag) { writer.boolean(flag); }
};

template <std::unsigned_integral T>
struct Codec<T> {
  static constexpr std::string_view name = names("u8", "u16", "u32", "u64")[std::countr_zero(sizeof(T))];

  static void read(Reader& reader, T& number) {
    number = static_cast<T>(reader.read_unsigned(std::numeric_limits<T>::max(), name));
  }
  static void write(Writer& writer, T number) { writer.number(std::uint64_t{number}); }
};

template <std::signed_integral T>
struct Codec<T> {
  static constexpr std::string_view name = names("i8", "i16", "i32", "i64")[std::countr_zero(sizeof(T))];

  static void read(Reader& reader, T& number) {
    number = static_cast<T>(reader.read_signed(std::numeric_limits<T>::min(), std::numeric_limits<T>::max(), name));
  }
  static void write(Writer& writer, T number) { writer.number(std::int64_t{number}); }
};

template <>
struct Codec<std::string> {
  static void read(Reader& reader, std::string& text) { text = reader.read_string(); }
  static void write(Writer& writer, const std::string& text) { writer.string(text); }
};

template <>
struct Codec<Value> {
  static void read(Reader& reader, Value& value) { value = Value::read(reader); }
  static void write(Writer& writer, const Value& value) { value.write(writer); }
};

template <class Enum>
  requires std::is_enum_v<Enum>
struct Codec<Enum> {
  static void read(Reader& reader, Enum& value) {
    value = static_cast<Enum>(detail::read_name(reader, detail::description<Enum>));
  }
  static void write(Writer& writer, Enum value) { writer.string(name_of(value)); }
};

template <class T>
struct Codec<std::optional<T>> {
  static void read(Reader& reader, std::optional<T>& value) {
    if (reader.take_null()) return value.reset();
    Codec<T>::read(reader, value.emplace());
  }
  static void write(Writer& writer, const std::optional<T>& value) {
    if (!value) return writer.null();
    Codec<T>::write(writer, *value);
  }
};

namespace detail {

template <class Elements>
void write_elements(Writer& writer, const Elements& elements) {
  writer.begin_array();
  for (const auto& element : elements) Codec<typename Elements::value_type>::write(writer, element);
  writer.end_array();
}

}  // namespace detail

template <class T>
struct Codec<std::vector<T>> {
  static void read(Reader& reader, std::vector<T>& list) {
    list.clear();
    for (reader.enter_array(); reader.next_element();) Codec<T>::read(reader, list.emplace_back());
  }
  static void write(Writer& writer, const std::vector<T>& list) { detail::write_elements(writer, list); }
};

template <class T, std::size_t Size>
struct Codec<std::array<T, Size>> {
  static void read(Reader& reader, std::array<T, Size>& tuple) {
    const auto read_element = [](void* elements, std::size_t index, Reader& source) {
      Codec<T>::read(source, static_cast<T*>(elements)[index]);
    };
    detail::read_tuple(reader, Size, {tuple.data(), read_element});
  }
  static void write(Writer& writer, const std::array<T, Size>& tuple) { detail::write_elements(writer, tuple); }
};

template <class... Alternative>
struct Codec<std::variant<Alternative...>> {
  using Variant = std::variant<Alternative...>;
  static constexpr TaggedEnum shape = detail::description<Variant>;
  static constexpr auto tags = names(detail::description<Alternative>.heading.tag...);
  static_assert((!detail::description<Alternative>.heading.tag.empty() && ...), "every alternative needs its tag");

  static void read(Reader& reader, Variant& value) {
    const auto read_alternative = [](void* variant, std::size_t index, Reader& fields) {
      ((index-- == 0 ? read_as<Alternative>(fields, *static_cast<Variant*>(variant)) : void()), ...);
    };
    detail::read_tagged(reader, shape, tags, {&value, read_alternative});
  }

  static void write(Writer& writer, const Variant& value) {
    std::visit([&]<class T>(const T& held) { Codec<T>::write(writer, held, shape.tag_key); }, value);
  }

 private:
  template <class T>
  static void read_as(Reader& fields, Variant& value) {
    Codec<T>::read(fields, value.template emplace<T>(), shape.tag_key);
  }
};

// The whole of `text` as a `T`, or the first fault.
template <class T>
Result<T> from_text(std::string_view text, Source source = Source::text) {
  Reader reader(text, source);
  T value{};
  Codec<T>::read(reader, value);
  TRY(reader.finish());
  return value;
}

// As `from_text`, but the members of an object are met in the order of their keys, and faults carry no position.
template <class T>
Result<T> from_value(const Value& value) {
  return from_text<T>(to_text(value), Source::parsed);
}

template <class T>
  requires(!std::convertible_to<T, Value>)
std::string to_text(const T& value, Style style = Style::compact) {
  Writer writer(style);
  Codec<T>::write(writer, value);
  return writer.take();
}

}  // namespace json
