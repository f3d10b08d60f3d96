#include "loader_config/strict_json.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>

#include <fmt/format.h>

#include "loader_error/try.hpp"
#include "log/debug_form.hpp"

namespace kestovane::json {
namespace {

// Deeper documents are refused: the reader recurses once per level.
constexpr std::size_t depth_limit = 128;

struct SyntaxError {
  std::string_view message;
  std::size_t at;
};
using Step = std::expected<void, SyntaxError>;

bool is_whitespace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

int hex_digit(char c) {
  if (is_digit(c)) return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

void append_utf8(std::string& out, char32_t point) {
  auto byte = [&](char32_t bits) { out += static_cast<char>(bits); };
  if (point < 0x80) {
    byte(point);
  } else if (point < 0x800) {
    byte(0xC0 | (point >> 6));
    byte(0x80 | (point & 0x3F));
  } else if (point < 0x10000) {
    byte(0xE0 | (point >> 12));
    byte(0x80 | ((point >> 6) & 0x3F));
    byte(0x80 | (point & 0x3F));
  } else {
    byte(0xF0 | (point >> 18));
    byte(0x80 | ((point >> 12) & 0x3F));
    byte(0x80 | ((point >> 6) & 0x3F));
    byte(0x80 | (point & 0x3F));
  }
}

std::string located(const SyntaxError& error, std::string_view text) {
  std::string_view before = text.substr(0, error.at);
  auto line = 1 + std::count(before.begin(), before.end(), '\n');
  std::size_t line_start = before.rfind('\n');
  line_start = line_start == std::string_view::npos ? 0 : line_start + 1;
  return fmt::format("{} at line {} column {}", error.message, line, error.at - line_start + 1);
}

}  // namespace

// A recursive descent over RFC 8259 JSON that appends one token per value.
class Reader {
 public:
  Reader(std::string_view text, Document& document) : text_(text), document_(document) { document.body_ = text; }

  Step whole_text() {
    TRY_VOID(value(0));
    skip_whitespace();
    if (!at_end()) return fail("trailing characters");
    return {};
  }

 private:
  using Token = Document::Token;

  Step value(std::size_t depth) {
    skip_whitespace();
    if (at_end()) return fail("EOF while parsing a value");
    switch (peek()) {
      case '[': return array(depth + 1);
      case '{': return object(depth + 1);
      case '"': return string();
      case 't': return literal("true", Kind::Boolean, 1);
      case 'f': return literal("false", Kind::Boolean, 0);
      case 'n': return literal("null", Kind::Null, 0);
      default: break;
    }
    if (peek() == '-' || is_digit(peek())) return number();
    return fail("expected value");
  }

  Step array(std::size_t depth) {
    if (depth > depth_limit) return fail("recursion limit exceeded");
    std::uint32_t index = push(Kind::Array, 0, 0);
    ++at_;
    skip_whitespace();
    std::uint32_t count = 0;
    if (!at_end() && peek() == ']') return close(index, count);
    while (true) {
      TRY_VOID(value(depth));
      ++count;
      skip_whitespace();
      if (at_end()) return fail("EOF while parsing a list");
      if (peek() == ']') return close(index, count);
      if (peek() != ',') return fail("expected `,` or `]`");
      ++at_;
      skip_whitespace();
      if (!at_end() && peek() == ']') return fail("trailing comma");
    }
  }

  Step object(std::size_t depth) {
    if (depth > depth_limit) return fail("recursion limit exceeded");
    std::uint32_t index = push(Kind::Object, 0, 0);
    ++at_;
    skip_whitespace();
    std::uint32_t count = 0;
    if (!at_end() && peek() == '}') return close(index, count);
    while (true) {
      if (at_end()) return fail("EOF while parsing an object");
      if (peek() == '}') return fail("trailing comma");
      if (peek() != '"') return fail("key must be a string");
      TRY_VOID(string());
      skip_whitespace();
      if (at_end()) return fail("EOF while parsing an object");
      if (peek() != ':') return fail("expected `:`");
      ++at_;
      TRY_VOID(value(depth));
      ++count;
      skip_whitespace();
      if (at_end()) return fail("EOF while parsing an object");
      if (peek() == '}') return close(index, count);
      if (peek() != ',') return fail("expected `,` or `}`");
      ++at_;
      skip_whitespace();
    }
  }

  Step close(std::uint32_t index, std::uint32_t count) {
    ++at_;
    document_.tokens_[index].size = count;
    document_.tokens_[index].at = static_cast<std::uint32_t>(document_.tokens_.size());
    return {};
  }

  // A string's text stays in the body unless it holds an escape; then the whole decoded
  // text goes to the document's own buffer.
  Step string() {
    std::size_t first = ++at_;
    std::size_t run = first;  // where the bytes since the last escape start
    bool escaped = false;
    std::size_t unescaped_start = 0;
    bool beyond_ascii = false;
    while (true) {
      if (at_end()) return fail("EOF while parsing a string");
      auto c = static_cast<unsigned char>(peek());
      if (c == '"') break;
      if (c < 0x20) return fail("control character (\\u0000-\\u001F) found while parsing a string");
      if (c >= 0x80) beyond_ascii = true;
      if (c != '\\') {
        ++at_;
        continue;
      }
      TRY_VOID(check_utf8(run, beyond_ascii));
      if (!escaped) unescaped_start = document_.unescaped_.size();
      escaped = true;
      document_.unescaped_.append(text_.substr(run, at_ - run));
      TRY_VOID(escape());
      run = at_;
      beyond_ascii = false;
    }
    TRY_VOID(check_utf8(run, beyond_ascii));
    if (escaped) {
      std::string& unescaped = document_.unescaped_;
      unescaped.append(text_.substr(run, at_ - run));
      push(Kind::String, unescaped.size() - unescaped_start, unescaped_start, true);
    } else {
      push(Kind::String, at_ - first, first);
    }
    ++at_;
    return {};
  }

  Step check_utf8(std::size_t run, bool beyond_ascii) {
    if (!beyond_ascii || is_valid_utf8(text_.substr(run, at_ - run))) return {};
    return std::unexpected(SyntaxError{"invalid UTF-8 in a string", run});
  }

  Step escape() {
    ++at_;
    if (at_end()) return fail("EOF while parsing a string");
    char c = text_[at_++];
    std::string& out = document_.unescaped_;
    switch (c) {
      case '"': case '\\': case '/': out += c; return {};
      case 'b': out += '\b'; return {};
      case 'f': out += '\f'; return {};
      case 'n': out += '\n'; return {};
      case 'r': out += '\r'; return {};
      case 't': out += '\t'; return {};
      case 'u': return unicode_escape();
      default: break;
    }
    --at_;
    return fail("invalid escape");
  }

  // The four hex digits after "\u", and a second "\uXXXX" when they are a leading surrogate.
  Step unicode_escape() {
    std::size_t start = at_ - 2;
    char32_t point = TRY(hex_unit());
    if (point >= 0xDC00 && point <= 0xDFFF) return fail_at("lone trailing surrogate in hex escape", start);
    if (point >= 0xD800 && point <= 0xDBFF) {
      if (text_.substr(at_, 2) != "\\u") return fail_at("lone leading surrogate in hex escape", start);
      at_ += 2;
      char32_t low = TRY(hex_unit());
      if (low < 0xDC00 || low > 0xDFFF) return fail_at("lone leading surrogate in hex escape", start);
      point = 0x10000 + ((point - 0xD800) << 10) + (low - 0xDC00);
    }
    // A NUL inside a text would cut it short wherever it reaches a system call.
    if (point == 0) return fail_at("escaped NUL (\\u0000) in a string", start);
    append_utf8(document_.unescaped_, point);
    return {};
  }

  std::expected<char32_t, SyntaxError> hex_unit() {
    char32_t unit = 0;
    for (int i = 0; i < 4; ++i, ++at_) {
      if (at_end()) return fail("EOF while parsing a string");
      int digit = hex_digit(peek());
      if (digit < 0) return fail("invalid escape");
      unit = unit * 16 + static_cast<char32_t>(digit);
    }
    return unit;
  }

  Step number() {
    std::size_t start = at_;
    if (peek() == '-') ++at_;
    if (at_end()) return fail("EOF while parsing a value");
    if (peek() == '0') {
      ++at_;
      if (!at_end() && is_digit(peek())) return fail("invalid number");
    } else if (!skip_digits()) {
      return fail("invalid number");
    }
    if (!at_end() && peek() == '.') {
      ++at_;
      if (!skip_digits()) return fail("invalid number");
    }
    if (!at_end() && (peek() == 'e' || peek() == 'E')) {
      ++at_;
      if (!at_end() && (peek() == '+' || peek() == '-')) ++at_;
      if (!skip_digits()) return fail("invalid number");
    }
    push(Kind::Number, at_ - start, start);
    return {};
  }

  // Whether at least one digit was there.
  bool skip_digits() {
    std::size_t start = at_;
    while (!at_end() && is_digit(peek())) ++at_;
    return at_ != start;
  }

  Step literal(std::string_view word, Kind kind, std::uint32_t flag) {
    if (text_.substr(at_, word.size()) != word) return fail("expected ident");
    push(kind, flag, 0);
    at_ += word.size();
    return {};
  }

  // Sizes and offsets fit 32 bits: parse refuses longer texts.
  std::uint32_t push(Kind kind, std::size_t size, std::size_t at, bool escaped = false) {
    document_.tokens_.push_back(
        Token{kind, escaped, static_cast<std::uint32_t>(size), static_cast<std::uint32_t>(at)});
    return static_cast<std::uint32_t>(document_.tokens_.size() - 1);
  }

  void skip_whitespace() {
    while (!at_end() && is_whitespace(peek())) ++at_;
  }
  bool at_end() const { return at_ == text_.size(); }
  char peek() const { return text_[at_]; }
  std::unexpected<SyntaxError> fail(std::string_view message) const { return fail_at(message, at_); }
  static std::unexpected<SyntaxError> fail_at(std::string_view message, std::size_t at) {
    return std::unexpected(SyntaxError{message, at});
  }

  std::string_view text_;
  Document& document_;
  std::size_t at_ = 0;
};

std::uint32_t Document::next(std::uint32_t index) const {
  const Token& token = tokens_[index];
  return token.kind == Kind::Array || token.kind == Kind::Object ? token.at : index + 1;
}

std::string_view Document::text(std::uint32_t index) const {
  const Token& token = tokens_[index];
  if (token.kind != Kind::String && token.kind != Kind::Number) return {};
  return std::string_view(token.escaped ? unescaped_ : body_).substr(token.at, token.size);
}

Kind Value::kind() const { return document_->tokens_[index_].kind; }
bool Value::boolean() const { return document_->tokens_[index_].size != 0; }
std::string_view Value::text() const { return document_->text(index_); }

std::size_t Value::size() const {
  Kind own = kind();
  return own == Kind::Array || own == Kind::Object ? document_->tokens_[index_].size : 0;
}

Range<ElementIterator> Value::elements() const {
  std::uint32_t end = kind() == Kind::Array ? document_->next(index_) : index_ + 1;
  return {ElementIterator(document_, index_ + 1), ElementIterator(document_, end)};
}

Range<MemberIterator> Value::members() const {
  std::uint32_t end = kind() == Kind::Object ? document_->next(index_) : index_ + 1;
  return {MemberIterator(document_, index_ + 1), MemberIterator(document_, end)};
}

ElementIterator& ElementIterator::operator++() {
  index_ = document_->next(index_);
  return *this;
}

ElementIterator ElementIterator::operator++(int) {
  ElementIterator before = *this;
  ++*this;
  return before;
}

Member MemberIterator::operator*() const { return Member{document_->text(index_), Value(*document_, index_ + 1)}; }

MemberIterator& MemberIterator::operator++() {
  index_ = document_->next(index_ + 1);
  return *this;
}

MemberIterator MemberIterator::operator++(int) {
  MemberIterator before = *this;
  ++*this;
  return before;
}

std::expected<Document, std::string> parse(std::string_view text) {
  // Token offsets are 32-bit.
  if (text.size() > std::numeric_limits<std::uint32_t>::max()) {
    return std::unexpected(std::string("the document is larger than 4 GiB"));
  }
  Document document;
  Reader reader(text, document);
  auto read = reader.whole_text();
  if (!read) return std::unexpected(located(read.error(), text));
  return document;
}

namespace {

// A number's text as the value it stands for: integers that fit 64 bits stay exact,
// everything else is read as a double (which may be infinite).
struct Number {
  enum class Form { Unsigned, Negative, Float } form;
  std::uint64_t unsigned_value;
  std::int64_t negative_value;
  double float_value;
};

Number read_number(std::string_view text) {
  const char* end = text.data() + text.size();
  if (text.find_first_of(".eE") == std::string_view::npos) {
    if (text.front() != '-') {
      std::uint64_t value = 0;
      if (std::from_chars(text.data(), end, value).ec == std::errc{}) return {Number::Form::Unsigned, value, 0, 0};
    } else {
      std::int64_t value = 0;
      if (std::from_chars(text.data(), end, value).ec == std::errc{}) {
        if (value == 0) return {Number::Form::Unsigned, 0, 0, 0};
        return {Number::Form::Negative, 0, value, 0};
      }
    }
  }
  return {Number::Form::Float, 0, 0, std::strtod(std::string(text).c_str(), nullptr)};
}

std::string float_text(double number) {
  std::string text = fmt::format("{}", number);
  if (std::isfinite(number) && text.find_first_of(".e") == std::string::npos) text += ".0";
  return text;
}

std::string describe_number(std::string_view text) {
  Number number = read_number(text);
  switch (number.form) {
    case Number::Form::Unsigned: return fmt::format("integer `{}`", number.unsigned_value);
    case Number::Form::Negative: return fmt::format("integer `{}`", number.negative_value);
    case Number::Form::Float: return fmt::format("floating point `{}`", float_text(number.float_value));
  }
  std::abort();
}

std::string invalid_type(const Value& value, std::string_view expected) {
  return fmt::format("invalid type: {}, expected {}", describe(value), expected);
}

}  // namespace

std::string describe(const Value& value) {
  switch (value.kind()) {
    case Kind::Null: return "null";
    case Kind::Boolean: return fmt::format("boolean `{}`", value.boolean());
    case Kind::Number: return describe_number(value.text());
    case Kind::String: return "string " + debug_text(value.text());
    case Kind::Array: return "sequence";
    case Kind::Object: return "map";
  }
  std::abort();
}

std::expected<void, std::string> record_fields(const Value& value, std::string_view name,
                                               std::span<const std::string_view> fields, bool fields_required,
                                               std::span<Field> slots) {
  if (value.kind() == Kind::Array) {
    if (value.size() != fields.size()) {
      return std::unexpected(
          fmt::format("invalid length {}, expected struct {} with {} elements", value.size(), name, fields.size()));
    }
    auto slot = slots.begin();
    for (Value element : value.elements()) *slot++ = element;
    return {};
  }
  if (value.kind() != Kind::Object) return std::unexpected(invalid_type(value, fmt::format("struct {}", name)));

  for (const Member& member : value.members()) {
    auto field = std::find(fields.begin(), fields.end(), member.key);
    if (field == fields.end()) continue;  // an unknown key, skipped with its value
    Field& slot = slots[static_cast<std::size_t>(field - fields.begin())];
    if (slot) return std::unexpected(fmt::format("duplicate field `{}`", *field));
    slot = member.value;
  }
  if (!fields_required) return {};
  for (std::size_t i = 0; i < fields.size(); ++i) {
    if (!slots[i]) return std::unexpected(fmt::format("missing field `{}`", fields[i]));
  }
  return {};
}

std::expected<std::string, std::string> as_string(const Value& value) {
  if (value.kind() != Kind::String) return std::unexpected(invalid_type(value, "a string"));
  return std::string(value.text());
}

std::expected<Range<ElementIterator>, std::string> array_elements(const Value& value) {
  if (value.kind() != Kind::Array) return std::unexpected(invalid_type(value, "a sequence"));
  return value.elements();
}

std::expected<std::vector<std::string>, std::string> as_string_list(const Value& value) {
  return as_list(value, as_string);
}

std::expected<std::uint64_t, std::string> as_unsigned(const Value& value, std::uint64_t maximum,
                                                      std::string_view type_name) {
  if (value.kind() != Kind::Number) return std::unexpected(invalid_type(value, type_name));
  Number number = read_number(value.text());
  if (number.form == Number::Form::Float) return std::unexpected(invalid_type(value, type_name));
  if (number.form == Number::Form::Negative || number.unsigned_value > maximum) {
    return std::unexpected(fmt::format("invalid value: {}, expected {}", describe(value), type_name));
  }
  return number.unsigned_value;
}

}  // namespace kestovane::json
