#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

// The strict JSON reader of the documents the launcher fetches. Parsing checks the whole
// text once and keeps nothing but the text; values are then read from the text where a
// record asks for them, so decoding holds no more memory than what it decodes. Every member
// of an object is seen, repeated keys included, so that a record can refuse a repeated key;
// a number or the text of a string is read only by the field that asks for it, so a skipped
// value only has to be well-formed.
namespace kestovane::json {

enum class Kind : std::uint8_t { Null, Boolean, Number, String, Array, Object };

template <typename Item>
class Iterator;
class Value;
struct Member;
using ElementIterator = Iterator<Value>;
using MemberIterator = Iterator<Member>;
// Where the elements of an array or the members of an object end.
struct End {};

template <typename It>
struct Range {
  It first;
  It begin() const { return first; }
  End end() const { return {}; }
};

// One value inside a parsed text; valid while the text lives.
class Value {
 public:
  Kind kind() const;
  bool is_null() const { return kind() == Kind::Null; }
  bool boolean() const;
  // A string's decoded text, or the reader's message for a lone surrogate escape, which no
  // UTF-8 text can hold.
  std::expected<std::string, std::string> text() const;
  // The same for a text that names a file or an address, which a system call would cut short
  // at a NUL: a NUL escape is refused too, with a message that names `field`.
  std::expected<std::string, std::string> text_without_nul(std::string_view field) const;
  // A number as the document writes it.
  std::string_view number_text() const;
  // How many elements an array has, or members an object (counted on each call).
  std::size_t size() const;
  Range<ElementIterator> elements() const;  // of an array
  Range<MemberIterator> members() const;    // of an object

 private:
  friend class Document;
  template <typename>
  friend class Iterator;
  friend std::string describe(const Value& value);
  Value(std::string_view body, std::size_t at) : body_(body), at_(at) {}

  std::string_view body_;
  std::size_t at_;
};

// A key of an object and the value it names.
struct Member {
  std::string key;
  Value value;
};

// Walks the elements of an array (Item = Value) or the members of an object (Item = Member).
template <typename Item>
class Iterator {
 public:
  using value_type = Item;
  using difference_type = std::ptrdiff_t;
  Iterator() = default;
  Item operator*() const;
  Iterator& operator++();
  Iterator operator++(int) {
    Iterator before = *this;
    ++*this;
    return before;
  }
  bool operator==(End) const;

 private:
  friend class Value;
  Iterator(std::string_view body, std::size_t at) : body_(body), at_(at) {}
  std::string_view body_;
  std::size_t at_ = 0;  // of the element or the member's key, or of the closing bracket
};
extern template class Iterator<Value>;
extern template class Iterator<Member>;

// A text that parse has found to be JSON; it points into the text, which must outlive it.
class Document {
 public:
  Value root() const;

 private:
  friend std::expected<Document, std::string> parse(std::string_view text);
  explicit Document(std::string_view body) : body_(body) {}
  std::string_view body_;
};

// One JSON value with nothing but whitespace around it: no byte-order mark, no raw NUL, at
// most 128 arrays and objects inside one another. A NUL or lone surrogate escape is
// well-formed; only a field that reads the string refuses it.
std::expected<Document, std::string> parse(std::string_view text);

// "null", "string \"x\"", "integer `5`", ... for "invalid type" messages.
std::string describe(const Value& value);

// The fields of a record given as an object or as an array in field order: each slot is
// the field's value, or none when an object lacks it; other keys are skipped. Errors name
// the record as "struct <name>"; a missing required field, a repeated field, or an array
// of another length rejects it.
using Field = std::optional<Value>;
std::expected<void, std::string> record_fields(const Value& value, std::string_view name,
                                               std::span<const std::string_view> fields, bool fields_required,
                                               std::span<Field> slots);
template <std::size_t N>
std::expected<std::array<Field, N>, std::string> record_fields(const Value& value, std::string_view name,
                                                               const std::string_view (&fields)[N],
                                                               bool fields_required) {
  std::array<Field, N> slots;
  auto found = record_fields(value, name, fields, fields_required, slots);
  if (!found) return std::unexpected(std::move(found).error());
  return slots;
}

// The elements of an array; any other value is an "invalid type: …, expected a sequence" error.
std::expected<Range<ElementIterator>, std::string> array_elements(const Value& value);

// An array with every element through `decode`, which gives std::expected<T, std::string>;
// the first element that fails rejects the list with its error.
template <typename Decode>
auto as_list(const Value& value, Decode decode)
    -> std::expected<std::vector<typename std::invoke_result_t<Decode&, const Value&>::value_type>, std::string> {
  auto elements = array_elements(value);
  if (!elements) return std::unexpected(std::move(elements).error());
  // Every element is decoded once to check it before the list is sized: a list that fails
  // holds nothing, and one that decodes holds exactly its items, with no room to spare.
  std::size_t count = 0;
  for (const Value& element : *elements) {
    auto item = decode(element);
    if (!item) return std::unexpected(std::move(item).error());
    ++count;
  }
  std::vector<typename std::invoke_result_t<Decode&, const Value&>::value_type> items;
  items.reserve(count);
  for (const Value& element : *elements) items.push_back(std::move(*decode(element)));
  return items;
}

std::expected<std::string, std::string> as_string(const Value& value);
// A string that names a file or an address (see Value::text_without_nul).
std::expected<std::string, std::string> as_string_without_nul(const Value& value, std::string_view field);
std::expected<std::vector<std::string>, std::string> as_string_list(const Value& value);
// A JSON integer from 0 to `maximum`; `type_name` ("u16", "u32") names it in errors.
std::expected<std::uint64_t, std::string> as_unsigned(const Value& value, std::uint64_t maximum,
                                                      std::string_view type_name);

}  // namespace kestovane::json
