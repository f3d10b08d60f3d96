#pragma once

#include <cstdint>
#include <expected>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

// A JSON reader that keeps every member of an object, repeated keys included, so that the
// documents the launcher reads can reject a repeated key instead of taking the last one.
namespace kestovane::json {

struct Value {
  enum class Type { Null, Boolean, Unsigned, Negative, Float, String, Array, Object };
  Type type = Type::Null;
  bool boolean = false;
  std::uint64_t unsigned_number = 0;
  std::int64_t negative_number = 0;
  double float_number = 0;
  std::string text;
  std::vector<Value> elements;            // of an array, or the member values of an object
  std::vector<std::string> keys;          // of an object, one per element, in document order
};

// One JSON value with nothing but whitespace around it; no byte-order mark.
std::expected<Value, std::string> parse(std::string_view text);

// "null", "string \"x\"", "integer `5`", ... for "invalid type" messages.
std::string describe(const Value& value);

// The fields of a record given as an object or as an array in field order. Each slot is
// the field's value, or none when an object lacks it. Errors name the record as
// "struct <name>"; a missing required field, a repeated field, or an array of another
// length rejects it.
std::expected<std::vector<const Value*>, std::string> record_fields(const Value& value, std::string_view name,
                                                                    std::initializer_list<std::string_view> fields,
                                                                    bool fields_required);

// The elements of an array; any other value is an "invalid type: …, expected a sequence" error.
std::expected<std::span<const Value>, std::string> array_elements(const Value& value);

// An array with every element through `decode`, which gives std::expected<T, std::string>;
// the first element that fails rejects the list with its error.
template <typename Decode>
auto as_list(const Value& value, Decode decode)
    -> std::expected<std::vector<typename std::invoke_result_t<Decode&, const Value&>::value_type>, std::string> {
  auto elements = array_elements(value);
  if (!elements) return std::unexpected(std::move(elements).error());
  std::vector<typename std::invoke_result_t<Decode&, const Value&>::value_type> items;
  items.reserve(elements->size());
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
