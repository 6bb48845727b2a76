#include "common/json/shapes.hpp"

#include <algorithm>
#include <bitset>
#include <functional>
#include <optional>
#include <string>

#include <fmt/format.h>

namespace json::detail {
namespace {

using Names = std::span<const std::string_view>;

std::string elements(std::size_t count) {
  return fmt::format("{} element{}", count, count == 1 ? "" : "s");
}

std::string title(const Heading& heading) {
  return fmt::format("{} {}", heading.noun, heading.name);
}

template <class Item, class Name = std::identity>
std::string choice_of(std::span<const Item> items, Name name = {}) {
  std::string text = items.size() > 2 ? "one of " : "";
  for (const Item& item : items) {
    if (&item != items.data()) text += items.size() > 2 ? ", " : " or ";
    text += fmt::format("`{}`", std::invoke(name, item));
  }
  return text;
}

void refuse_missing(Reader& reader, std::string_view key) {
  reader.refuse(fmt::format("missing field `{}`", key));
}

void refuse_repeated(Reader& reader, std::string_view key) {
  reader.refuse(fmt::format("duplicate field `{}`", key));
}

void refuse_length(Reader& reader, std::size_t length, std::string_view expected) {
  reader.refuse(fmt::format("invalid length {}, expected {}", length, expected));
}

// Leaves an array of which all `count` wanted elements have been read.
void refuse_surplus(Reader& reader, std::size_t count) {
  if (!reader.next_element()) return;
  if (reader.source() == Source::text) return reader.refuse("trailing characters");
  std::size_t length = count;
  do {
    reader.skip();
    ++length;
  } while (reader.next_element());
  const bool parsed = reader.source() == Source::parsed;
  refuse_length(reader, length, parsed ? "fewer elements in array" : elements(count) + " in sequence");
}

void read_object_form(Reader& reader, const RecordShape& shape, Target target, std::string_view tag_key) {
  std::bitset<RecordShape::max_fields> seen;
  reader.enter_object();
  while (const auto key = reader.next_key()) {
    const auto field = std::ranges::find(shape.fields, *key, &FieldShape::key);
    if (field == shape.fields.end()) {
      if (!shape.heading.skips_unknown_keys && (tag_key.empty() || *key != tag_key)) {
        const std::string keys = choice_of(shape.fields, &FieldShape::key);
        return reader.refuse(fmt::format("unknown field `{}`, expected {}", *key, keys));
      }
      reader.take_colon();
      reader.skip();
      continue;
    }
    const auto index = static_cast<std::size_t>(field - shape.fields.begin());
    if (seen[index]) return refuse_repeated(reader, field->key);
    seen[index] = true;
    reader.take_colon();
    target.read(index, reader);
  }
  for (std::size_t index = 0; index < shape.fields.size(); ++index) {
    if (!seen[index] && shape.fields[index].needed_in_object) return refuse_missing(reader, shape.fields[index].key);
  }
}

void read_array_form(Reader& reader, const RecordShape& shape, Target target, bool tagged) {
  const std::size_t count = shape.fields.size();
  reader.enter_array();
  if (tagged && reader.next_element()) reader.skip();
  std::size_t index = 0;
  for (; index < count && reader.next_element(); ++index) target.read(index, reader);
  if (index == count) return refuse_surplus(reader, count);
  for (; index < count; ++index) {
    if (shape.fields[index].needed_in_array) {
      return refuse_length(reader, index, fmt::format("{} with {}", title(shape.heading), elements(count)));
    }
  }
}

std::size_t find_name(Reader& reader, Names names, std::string_view name) {
  const auto found = std::ranges::find(names, name);
  if (found != names.end()) return static_cast<std::size_t>(found - names.begin());
  reader.refuse(fmt::format("unknown variant `{}`, expected {}", name, choice_of(names)));
  return 0;
}

// Inside another tagged enum, a tag may also be the position of its alternative.
std::size_t read_tag(Reader& reader, Names tags) {
  if (reader.source() == Source::buffered && reader.peek() == Kind::number) {
    if (std::holds_alternative<std::uint64_t>(Reader(reader.rest()).read_number())) {
      return reader.read_unsigned(tags.size() - 1, fmt::format("variant index 0 <= i < {}", tags.size()));
    }
  }
  return find_name(reader, tags, reader.read_string("variant identifier"));
}

// Passes over the whole value, so that all its syntax is judged before any of its fields.
std::optional<std::size_t> find_tag(Reader& reader, const TaggedEnum& shape, Names tags) {
  std::optional<std::size_t> tag;
  if (reader.peek() == Kind::array) {
    for (reader.enter_array(); reader.next_element();) {
      if (tag) {
        reader.skip();
      } else {
        tag = read_tag(reader, tags);
      }
    }
    return tag;
  }
  reader.enter_object(fmt::format("internally tagged enum {}", shape.name));
  while (const auto key = reader.next_key()) {
    const bool is_tag = *key == shape.tag_key;
    if (is_tag && tag) refuse_repeated(reader, shape.tag_key);
    reader.take_colon();
    if (is_tag) {
      tag = read_tag(reader, tags);
    } else {
      reader.skip();
    }
  }
  return tag;
}

// `text` begins with a well-formed object.
std::size_t count_members(std::string_view text) {
  Reader reader(text);
  std::size_t count = 0;
  for (reader.enter_object(); reader.next_member(); ++count) reader.skip();
  return count;
}

void read_unit(Reader& reader) {
  if (reader.source() == Source::buffered && reader.peek() == Kind::object && count_members(reader.rest()) == 0) {
    reader.skip();
  } else if (!reader.take_null()) {
    reader.refuse_type("unit");
  }
}

// The form {"name": null}.
std::size_t read_name_from_object(Reader& reader, Names names) {
  if (reader.source() != Source::text && count_members(reader.rest()) != 1) {
    reader.refuse("invalid value: map, expected map with a single key");
  }
  reader.enter_object();
  const auto key = reader.next_key();
  if (!key) {
    reader.refuse("expected value");
    return 0;
  }
  const std::size_t index = find_name(reader, names, *key);
  reader.take_colon();
  read_unit(reader);
  if (reader.next_key()) reader.refuse("expected value");
  return index;
}

}  // namespace

void read_record(Reader& reader, const RecordShape& shape, Target target, std::string_view tag_key) {
  switch (reader.peek()) {
    case Kind::object: return read_object_form(reader, shape, target, tag_key);
    case Kind::array: return read_array_form(reader, shape, target, !tag_key.empty());
    default: return reader.refuse_type(title(shape.heading));
  }
}

void read_tagged(Reader& reader, const TaggedEnum& shape, Names tags, Target target) {
  Reader fields(reader.rest(), Source::buffered);
  const auto tag = find_tag(reader, shape, tags);
  if (!tag) return refuse_missing(reader, shape.tag_key);
  if (reader.failed()) return;
  target.read(*tag, fields);
  if (!fields.failed()) return;
  // Only the end of the value could be named, which says nothing where the value is the whole text.
  if (reader.depth() == 0) return reader.refuse_unplaced(fields.fault());
  reader.refuse(fields.fault());
}

std::size_t read_name(Reader& reader, Names names) {
  const Kind kind = reader.peek();
  if (kind == Kind::object) return read_name_from_object(reader, names);
  if (kind != Kind::string && reader.source() == Source::text) reader.refuse("expected value");
  return find_name(reader, names, reader.read_string("string or map"));
}

void read_tuple(Reader& reader, std::size_t size, Target target) {
  const auto expected = [size] { return fmt::format("a tuple of size {}", size); };
  if (reader.peek() != Kind::array) return reader.refuse_type(expected());
  reader.enter_array();
  for (std::size_t index = 0; index < size; ++index) {
    if (!reader.next_element()) return refuse_length(reader, index, expected());
    target.read(index, reader);
  }
  refuse_surplus(reader, size);
}

}  // namespace json::detail
