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
// text once and keeps a flat list of tokens whose texts point into it, so a document costs
// memory in proportion to its text. Every member of an object is kept, repeated keys
// included, so that a record can refuse a repeated key; numbers stay text until a field
// reads one, so a value that is skipped only has to be well-formed.
namespace kestovane::json {

enum class Kind : std::uint8_t { Null, Boolean, Number, String, Array, Object };

class Document;
class ElementIterator;
class MemberIterator;

template <typename Iterator>
struct Range {
  Iterator first, last;
  Iterator begin() const { return first; }
  Iterator end() const { return last; }
};

// One value inside a Document; valid while the document and its text live.
class Value {
 public:
  Kind kind() const;
  bool is_null() const { return kind() == Kind::Null; }
  bool boolean() const;
  // A string's decoded text, or a number's text as the document writes it.
  std::string_view text() const;
  // How many elements an array has, or members an object.
  std::size_t size() const;
  Range<ElementIterator> elements() const;  // of an array; empty for anything else
  Range<MemberIterator> members() const;    // of an object; empty for anything else

 private:
  friend class Document;
  friend class ElementIterator;
  friend class MemberIterator;
  Value(const Document& document, std::uint32_t index) : document_(&document), index_(index) {}

  const Document* document_;
  std::uint32_t index_;
};

// A key of an object and the value it names.
struct Member {
  std::string_view key;
  Value value;
};

class ElementIterator {
 public:
  using value_type = Value;
  using difference_type = std::ptrdiff_t;
  ElementIterator() = default;
  Value operator*() const { return Value(*document_, index_); }
  ElementIterator& operator++();
  ElementIterator operator++(int);
  bool operator==(const ElementIterator& other) const { return index_ == other.index_; }

 private:
  friend class Value;
  ElementIterator(const Document* document, std::uint32_t index) : document_(document), index_(index) {}
  const Document* document_ = nullptr;
  std::uint32_t index_ = 0;
};

class MemberIterator {
 public:
  using value_type = Member;
  using difference_type = std::ptrdiff_t;
  MemberIterator() = default;
  Member operator*() const;
  MemberIterator& operator++();
  MemberIterator operator++(int);
  bool operator==(const MemberIterator& other) const { return index_ == other.index_; }

 private:
  friend class Value;
  MemberIterator(const Document* document, std::uint32_t index) : document_(document), index_(index) {}
  const Document* document_ = nullptr;
  std::uint32_t index_ = 0;  // of the member's key
};

// A parsed JSON text. It points into the text it was parsed from, which must outlive it.
class Document {
 public:
  Value root() const { return Value(*this, 0); }

 private:
  friend class Reader;
  friend class Value;
  friend class ElementIterator;
  friend class MemberIterator;

  struct Token {
    Kind kind = Kind::Null;
    bool escaped = false;    // a String whose text lies in `unescaped_`, not in the body
    std::uint32_t size = 0;  // Boolean: 0 or 1; Number, String: bytes of text; Array, Object: elements, members
    std::uint32_t at = 0;    // Number, String: where the text starts; Array, Object: the token after its last
  };
  // The index of the token after the value at `index`.
  std::uint32_t next(std::uint32_t index) const;
  std::string_view text(std::uint32_t index) const;

  std::string_view body_;
  std::vector<Token> tokens_;
  std::string unescaped_;  // the texts of the strings that hold escapes
};

// One JSON value with nothing but whitespace around it: no byte-order mark, no NUL (raw
// or as an escape), at most 128 arrays and objects inside one another.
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
  std::vector<typename std::invoke_result_t<Decode&, const Value&>::value_type> items;
  items.reserve(value.size());
  for (const Value& element : *elements) {
    auto item = decode(element);
    if (!item) return std::unexpected(std::move(item).error());
    items.push_back(std::move(*item));
  }
  return items;
}

std::expected<std::string, std::string> as_string(const Value& value);
std::expected<std::vector<std::string>, std::string> as_string_list(const Value& value);
// A JSON integer from 0 to `maximum`; `type_name` ("u16", "u32") names it in errors.
std::expected<std::uint64_t, std::string> as_unsigned(const Value& value, std::uint64_t maximum,
                                                      std::string_view type_name);

}  // namespace kestovane::json
