#include "loader_config/strict_json.hpp"

#include <cmath>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "log/debug_form.hpp"

namespace kestovane::json {
namespace {

// Deeper documents are refused rather than risking the stack when they are torn down.
constexpr std::size_t depth_limit = 128;

// Builds the tree from the parser's events; the parser itself checks the grammar,
// UTF-8 inside strings and trailing text.
Value of_type(Value::Type type) {
  Value value;
  value.type = type;
  return value;
}

class TreeBuilder : public nlohmann::json_sax<nlohmann::json> {
 public:
  bool null() override { return add(Value{}); }
  bool boolean(bool flag) override {
    Value value = of_type(Value::Type::Boolean);
    value.boolean = flag;
    return add(std::move(value));
  }
  bool number_integer(number_integer_t number) override {
    if (number >= 0) return number_unsigned(static_cast<std::uint64_t>(number));
    Value value = of_type(Value::Type::Negative);
    value.negative_number = number;
    return add(std::move(value));
  }
  bool number_unsigned(number_unsigned_t number) override {
    Value value = of_type(Value::Type::Unsigned);
    value.unsigned_number = number;
    return add(std::move(value));
  }
  bool number_float(number_float_t number, const string_t&) override {
    Value value = of_type(Value::Type::Float);
    value.float_number = number;
    return add(std::move(value));
  }
  bool string(string_t& text) override {
    Value value = of_type(Value::Type::String);
    value.text = std::move(text);
    return add(std::move(value));
  }
  bool binary(binary_t&) override { return false; }
  bool start_object(std::size_t) override { return open(Value::Type::Object); }
  bool key(string_t& key) override {
    open_.back().keys.push_back(std::move(key));
    return true;
  }
  bool end_object() override { return close(); }
  bool start_array(std::size_t) override { return open(Value::Type::Array); }
  bool end_array() override { return close(); }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& error) override {
    error_ = error.what();
    // Drop the library's "[json.exception.parse_error.101] " tag.
    if (auto end = error_.find("] "); error_.starts_with("[json.exception.") && end != std::string::npos) {
      error_.erase(0, end + 2);
    }
    return false;
  }

  std::expected<Value, std::string> result() {
    if (!error_.empty()) return std::unexpected(error_);
    return std::move(root_);
  }

 private:
  bool add(Value value) {
    if (open_.empty()) {
      root_ = std::move(value);
      return true;
    }
    open_.back().elements.push_back(std::move(value));
    return true;
  }
  bool open(Value::Type type) {
    if (open_.size() == depth_limit) {
      error_ = "recursion limit exceeded";
      return false;
    }
    open_.push_back(of_type(type));
    return true;
  }
  bool close() {
    Value done = std::move(open_.back());
    open_.pop_back();
    return add(std::move(done));
  }

  std::vector<Value> open_;
  Value root_;
  std::string error_;
};

std::string float_text(double number) {
  std::string text = fmt::format("{}", number);
  if (std::isfinite(number) && text.find_first_of(".e") == std::string::npos) text += ".0";
  return text;
}

std::string invalid_type(const Value& value, std::string_view expected) {
  return fmt::format("invalid type: {}, expected {}", describe(value), expected);
}

}  // namespace

std::expected<Value, std::string> parse(std::string_view text) {
  // The library skips a leading byte-order mark; JSON text has none.
  if (text.starts_with("\xEF\xBB\xBF")) return std::unexpected("expected value at line 1 column 1");
  // The library's reader stops at a NUL byte as if the text ended there, which would let
  // anything behind one through; JSON text never holds a raw NUL.
  if (auto nul = text.find('\0'); nul != std::string_view::npos) {
    return std::unexpected(fmt::format("trailing characters: a NUL byte at byte {}", nul));
  }
  TreeBuilder builder;
  nlohmann::json::sax_parse(text, &builder, nlohmann::json::input_format_t::json, true);
  return builder.result();
}

std::string describe(const Value& value) {
  using T = Value::Type;
  switch (value.type) {
    case T::Null: return "null";
    case T::Boolean: return fmt::format("boolean `{}`", value.boolean);
    case T::Unsigned: return fmt::format("integer `{}`", value.unsigned_number);
    case T::Negative: return fmt::format("integer `{}`", value.negative_number);
    case T::Float: return fmt::format("floating point `{}`", float_text(value.float_number));
    case T::String: return "string " + debug_text(value.text);
    case T::Array: return "sequence";
    case T::Object: return "map";
  }
  std::abort();
}

std::expected<std::vector<const Value*>, std::string> record_fields(const Value& value, std::string_view name,
                                                                    std::initializer_list<std::string_view> fields,
                                                                    bool fields_required) {
  std::vector<const Value*> slots(fields.size(), nullptr);
  if (value.type == Value::Type::Array) {
    if (value.elements.size() != fields.size()) {
      return std::unexpected(fmt::format("invalid length {}, expected struct {} with {} elements",
                                         value.elements.size(), name, fields.size()));
    }
    for (std::size_t i = 0; i < slots.size(); ++i) slots[i] = &value.elements[i];
    return slots;
  }
  if (value.type != Value::Type::Object) return std::unexpected(invalid_type(value, fmt::format("struct {}", name)));

  for (std::size_t member = 0; member < value.keys.size(); ++member) {
    const auto* field = std::find(fields.begin(), fields.end(), value.keys[member]);
    if (field == fields.end()) continue;  // an unknown key, skipped with its value
    auto& slot = slots[static_cast<std::size_t>(field - fields.begin())];
    if (slot != nullptr) return std::unexpected(fmt::format("duplicate field `{}`", *field));
    slot = &value.elements[member];
  }
  if (!fields_required) return slots;
  for (std::size_t i = 0; i < slots.size(); ++i) {
    if (slots[i] == nullptr) return std::unexpected(fmt::format("missing field `{}`", *(fields.begin() + i)));
  }
  return slots;
}

std::expected<std::string, std::string> as_string(const Value& value) {
  if (value.type != Value::Type::String) return std::unexpected(invalid_type(value, "a string"));
  return value.text;
}

std::expected<std::span<const Value>, std::string> array_elements(const Value& value) {
  if (value.type != Value::Type::Array) return std::unexpected(invalid_type(value, "a sequence"));
  return value.elements;
}

std::expected<std::vector<std::string>, std::string> as_string_list(const Value& value) {
  return as_list(value, as_string);
}

std::expected<std::uint64_t, std::string> as_unsigned(const Value& value, std::uint64_t maximum,
                                                      std::string_view type_name) {
  if (value.type == Value::Type::Negative || (value.type == Value::Type::Unsigned && value.unsigned_number > maximum)) {
    return std::unexpected(fmt::format("invalid value: {}, expected {}", describe(value), type_name));
  }
  if (value.type != Value::Type::Unsigned) return std::unexpected(invalid_type(value, type_name));
  return value.unsigned_number;
}

}  // namespace kestovane::json
