/*
 * Checks a JSON text in one pass and then reads values out of it on demand by position. parse runs
 * Reader over the whole text, which validates syntax, UTF-8 in strings and escapes but records no
 * structure; a Value is then just the text and the offset of its first byte. Value, the iterators
 * and the typed readers walk the text with string_end, value_end and after_value, which rely on
 * the Reader having passed it and so check no bounds. Strings are decoded only when asked for, and
 * that is where surrogate and NUL escapes are judged. record_fields, as_string, as_unsigned and
 * the rest turn values into typed results whose messages name the found and the expected type.
 */
#include "loader_config/strict_json.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>

#include <fmt/format.h>

#include "loader_error/try.hpp"
#include "log/debug_form.hpp"

namespace kestovane::json {
namespace {

// Deeper documents are refused: the reader recurses once per level.
constexpr std::size_t depth_limit = 128;

// The message is always a string literal; at is a byte offset that located turns into a line and
// column.
struct SyntaxError {
  std::string_view message;
  std::size_t at;
};
using Step = std::expected<void, SyntaxError>;

bool is_whitespace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Gives -1 for a byte that is not a hex digit, which the Reader refuses, so hex_unit never sees
// it.
int hex_digit(char c) {
  if (is_digit(c)) return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Encodes one code point as one to four UTF-8 bytes; for example U+00E9 gives 0xC3 (0xC0 | 0xE9 >>
// 6) then 0xA9 (0x80 | 0x29). Surrogates never arrive here, as unicode_escape pairs, replaces or
// refuses them.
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

// The value of four hex digits at `at`.
char32_t hex_unit(std::string_view text, std::size_t at) {
  char32_t unit = 0;
  for (std::size_t i = at; i < at + 4; ++i) unit = unit * 16 + static_cast<char32_t>(hex_digit(text[i]));
  return unit;
}

std::string located(const SyntaxError& error, std::string_view text) {
  std::string_view before = text.substr(0, error.at);
  auto line = 1 + std::count(before.begin(), before.end(), '\n');
  std::size_t line_start = before.rfind('\n');
  line_start = line_start == std::string_view::npos ? 0 : line_start + 1;
  return fmt::format("{} at line {} column {}", error.message, line, error.at - line_start + 1);
}

std::size_t skip_whitespace(std::string_view text, std::size_t at) {
  while (at < text.size() && is_whitespace(text[at])) ++at;
  return at;
}

// A recursive descent over RFC 8259 JSON that only checks the text.
class Reader {
 public:
  explicit Reader(std::string_view text) : text_(text) {}

  // Exactly one value with optional whitespace around it; an empty text fails with "EOF while
  // parsing a value".
  Step whole_text() {
    TRY_VOID(value(0));
    skip_whitespace();
    if (!at_end()) return fail("trailing characters");
    return {};
  }

 private:
  // depth is that of the enclosing container, so a top-level array is depth 1 and the 129th nested
  // level is refused.
  Step value(std::size_t depth) {
    skip_whitespace();
    if (at_end()) return fail("EOF while parsing a value");
    switch (peek()) {
      case '[': return array(depth + 1);
      case '{': return object(depth + 1);
      case '"': return string();
      case 't': return literal("true");
      case 'f': return literal("false");
      case 'n': return literal("null");
      default: break;
    }
    // A leading '+' or '.' is not a number start and falls through to "expected value".
    if (peek() == '-' || is_digit(peek())) return number();
    return fail("expected value");
  }

  // An empty array is taken straight after the bracket; "[1,]" is refused as a trailing comma.
  Step array(std::size_t depth) {
    if (depth > depth_limit) return fail("recursion limit exceeded");
    ++at_;
    skip_whitespace();
    if (!at_end() && peek() == ']') return close();
    while (true) {
      TRY_VOID(value(depth));
      skip_whitespace();
      if (at_end()) return fail("EOF while parsing a list");
      if (peek() == ']') return close();
      if (peek() != ',') return fail("expected `,` or `]`");
      ++at_;
      skip_whitespace();
      if (!at_end() && peek() == ']') return fail("trailing comma");
    }
  }

  // Duplicate keys are not judged here; record_fields refuses duplicates among its own field names
  // only.
  Step object(std::size_t depth) {
    if (depth > depth_limit) return fail("recursion limit exceeded");
    ++at_;
    skip_whitespace();
    if (!at_end() && peek() == '}') return close();
    while (true) {
      if (at_end()) return fail("EOF while parsing an object");
      if (peek() == '}') return fail("trailing comma");
      if (peek() != '"') return fail("key must be a string");
      TRY_VOID(string());
      skip_whitespace();
      if (at_end()) return fail("EOF while parsing an object");
      if (peek() != ':') return fail("expected `:`");
      ++at_;
      // value() skips the whitespace after the colon itself.
      TRY_VOID(value(depth));
      skip_whitespace();
      if (at_end()) return fail("EOF while parsing an object");
      if (peek() == '}') return close();
      if (peek() != ',') return fail("expected `,` or `}`");
      ++at_;
      skip_whitespace();
    }
  }

  Step close() {
    ++at_;
    return {};
  }

  Step string() {
    // UTF-8 is checked per run of unescaped bytes, and only when a byte of 0x80 or more was seen,
    // so pure ASCII runs skip the check and escapes never enter it.
    std::size_t run = ++at_;  // where the bytes since the last escape start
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
      // The run is checked before escape() moves at_ past the escape.
      TRY_VOID(check_utf8(run, beyond_ascii));
      TRY_VOID(escape());
      run = at_;
      beyond_ascii = false;
    }
    TRY_VOID(check_utf8(run, beyond_ascii));
    ++at_;
    return {};
  }

  Step check_utf8(std::size_t run, bool beyond_ascii) {
    if (!beyond_ascii || is_valid_utf8(text_.substr(run, at_ - run))) return {};
    // The error points at the start of the run, not at the bad byte.
    return fail_at("invalid UTF-8 in a string", run);
  }

  Step escape() {
    ++at_;
    if (at_end()) return fail("EOF while parsing a string");
    switch (text_[at_++]) {
      case '"': case '\\': case '/': case 'b': case 'f': case 'n': case 'r': case 't': return {};
      // A lone surrogate or a NUL is well-formed text: only a field that reads the string
      // can refuse it (decode_string).
      case 'u': return hex_digits();
      default: break;
    }
    // Steps back so the error column is that of the unknown escape letter.
    --at_;
    return fail("invalid escape");
  }

  // Only checks that four hex digits follow; their value is read later by hex_unit.
  Step hex_digits() {
    for (int i = 0; i < 4; ++i, ++at_) {
      if (at_end()) return fail("EOF while parsing a string");
      if (hex_digit(peek()) < 0) return fail("invalid escape");
    }
    return {};
  }

  // Optional minus, then either a lone 0 or digits, then an optional fraction and exponent that
  // each need a digit: "01", "-", "1." and "1e" are all refused.
  Step number() {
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
    return {};
  }

  // Whether at least one digit was there.
  bool skip_digits() {
    std::size_t start = at_;
    while (!at_end() && is_digit(peek())) ++at_;
    return at_ != start;
  }

  Step literal(std::string_view word) {
    // substr clamps at the end of the text, so a cut-off "tru" simply fails to compare; "truex"
    // passes here and fails later as trailing or unexpected characters.
    if (text_.substr(at_, word.size()) != word) return fail("expected ident");
    at_ += word.size();
    return {};
  }

  void skip_whitespace() { at_ = json::skip_whitespace(text_, at_); }
  bool at_end() const { return at_ == text_.size(); }
  char peek() const { return text_[at_]; }
  std::unexpected<SyntaxError> fail(std::string_view message) const { return fail_at(message, at_); }
  static std::unexpected<SyntaxError> fail_at(std::string_view message, std::size_t at) {
    return std::unexpected(SyntaxError{message, at});
  }

  std::string_view text_;
  std::size_t at_ = 0;
};

// What follows reads a text that the Reader has passed, so it looks no further than it must.

// The index after the string whose quote is at `at`.
std::size_t string_end(std::string_view body, std::size_t at) {
  for (++at;; ++at) {
    // The byte after a backslash is skipped, so an escaped quote never ends the string.
    if (body[at] == '\\') {
      ++at;
    } else if (body[at] == '"') {
      return at + 1;
    }
  }
}

// The index after the value that starts at `at`.
std::size_t value_end(std::string_view body, std::size_t at) {
  char first = body[at];
  if (first == '"') return string_end(body, at);
  // A number or literal ends at whitespace, a comma, a closing bracket or the end of the text.
  if (first != '[' && first != '{') {
    // A number or a literal runs to the next delimiter.
    while (at < body.size() && !is_whitespace(body[at]) && body[at] != ',' && body[at] != ']' && body[at] != '}') ++at;
    return at;
  }
  // Strings are skipped whole so brackets inside them do not count; "[1,[2]]" from offset 0
  // reaches depth 2 and returns 7.
  std::size_t depth = 0;
  while (true) {
    char c = body[at];
    if (c == '"') {
      at = string_end(body, at);
      continue;
    }
    ++at;
    if (c == '[' || c == '{') {
      ++depth;
    } else if ((c == ']' || c == '}') && --depth == 0) {
      return at;
    }
  }
}

// The index of the next element or key after the value that starts at `at`, or of the
// closing bracket.
std::size_t after_value(std::string_view body, std::size_t at) {
  at = skip_whitespace(body, value_end(body, at));
  // The Reader refused trailing commas, so after a comma there is always another item.
  return body[at] == ',' ? skip_whitespace(body, at + 1) : at;
}

// The index of the value of the member whose key starts at `at`.
std::size_t member_value(std::string_view body, std::size_t at) {
  at = skip_whitespace(body, string_end(body, at));
  // After the key and whitespace the next byte is always the colon the Reader required.
  return skip_whitespace(body, at + 1);  // past the colon
}

bool is_leading_surrogate(char32_t unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
bool is_trailing_surrogate(char32_t unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

// How a string is read. A lone surrogate escape, which no UTF-8 text can hold, is refused,
// or read as U+FFFD where the text is only compared (keys, error messages). A NUL escape is
// kept, or refused in a text that names a file or an address (`nul_field`), which a system
// call would cut short at the NUL.
struct Reading {
  bool replace_lone_surrogates = false;
  std::string_view nul_field;
};

std::unexpected<std::string> refused_escape(std::string_view message, std::string_view body, std::size_t at) {
  return std::unexpected(located(SyntaxError{message, at}, body));
}

// The code point of the four hex digits at `at`, after "\u", together with a trailing
// surrogate escape after them; `at` moves past what was read.
std::expected<char32_t, std::string> unicode_escape(std::string_view body, std::size_t& at, const Reading& reading) {
  // start points at the backslash so a refusal locates the whole escape.
  std::size_t start = at - 2;
  char32_t point = hex_unit(body, at);
  at += 4;
  if (is_leading_surrogate(point) && body.substr(at, 2) == "\\u" && is_trailing_surrogate(hex_unit(body, at + 2))) {
    point = 0x10000 + ((point - 0xD800) << 10) + (hex_unit(body, at + 2) - 0xDC00);
    at += 6;
    return point;
  }
  if (is_leading_surrogate(point) || is_trailing_surrogate(point)) {
    if (reading.replace_lone_surrogates) return 0xFFFD;
    return refused_escape(is_leading_surrogate(point) ? "lone leading surrogate in hex escape"
                                                      : "lone trailing surrogate in hex escape",
                          body, start);
  }
  // A NUL escape is refused only where nul_field names a field; otherwise it becomes a NUL byte in
  // the text.
  if (point == 0 && !reading.nul_field.empty()) {
    return refused_escape(fmt::format("escaped NUL (\\u0000) in `{}`", reading.nul_field), body, start);
  }
  return point;
}

// The text of the string whose quote is at `at`.
std::expected<std::string, std::string> decode_string(std::string_view body, std::size_t at,
                                                      const Reading& reading = {}) {
  std::string out;
  // Unescaped bytes are copied a run at a time; the closing quote the Reader found ends the loop.
  std::size_t run = ++at;
  while (true) {
    char c = body[at];
    if (c == '"') return out.append(body.substr(run, at - run));
    if (c != '\\') {
      ++at;
      continue;
    }
    out.append(body.substr(run, at - run));
    char escaped = body[at + 1];
    at += 2;
    switch (escaped) {
      case 'b': out += '\b'; break;
      case 'f': out += '\f'; break;
      case 'n': out += '\n'; break;
      case 'r': out += '\r'; break;
      case 't': out += '\t'; break;
      case 'u': {
        char32_t code_point = TRY(unicode_escape(body, at, reading));
        append_utf8(out, code_point);
        break;
      }
      default: out += escaped; break;  // '"', '\\' or '/'
    }
    run = at;
  }
}

// A text that is only compared, never handed on.
std::string compared_text(std::string_view body, std::size_t at) {
  // With replacement on and no nul_field, unicode_escape has no refusing path, so the result
  // always holds a value.
  return *decode_string(body, at, Reading{.replace_lone_surrogates = true, .nul_field = {}});
}

}  // namespace

// The root is the value at the first byte that is not whitespace.
Value Document::root() const { return Value(body_, skip_whitespace(body_, 0)); }

// Only the first byte is read; anything other than a bracket, quote or literal start must be a
// number, as the Reader passed the text.
Kind Value::kind() const {
  switch (body_[at_]) {
    case '{': return Kind::Object;
    case '[': return Kind::Array;
    case '"': return Kind::String;
    case 't': case 'f': return Kind::Boolean;
    case 'n': return Kind::Null;
    default: return Kind::Number;
  }
}

// Any byte but 't' gives false, so this only means something for a Boolean value.
bool Value::boolean() const { return body_[at_] == 't'; }

std::expected<std::string, std::string> Value::text() const {
  // Callers that need a message check the kind first, as as_string does.
  if (kind() != Kind::String) std::abort();
  return decode_string(body_, at_);
}

std::expected<std::string, std::string> Value::text_without_nul(std::string_view field) const {
  if (kind() != Kind::String) std::abort();
  return decode_string(body_, at_, Reading{.nul_field = field});
}

std::string_view Value::number_text() const {
  if (kind() != Kind::Number) std::abort();
  // The exact source text of the number, such as "-1.5e3".
  return body_.substr(at_, value_end(body_, at_) - at_);
}

// Walks every element or member on each call; any other kind has size 0.
std::size_t Value::size() const {
  std::size_t count = 0;
  if (kind() == Kind::Array) {
    for (auto element = elements().begin(); element != End{}; ++element) ++count;
  } else if (kind() == Kind::Object) {
    for (auto member = members().begin(); member != End{}; ++member) ++count;
  }
  return count;
}

Range<ElementIterator> Value::elements() const {
  if (kind() != Kind::Array) std::abort();
  // For an empty array this starts on the ']' itself, which compares equal to End at once.
  return {ElementIterator(body_, skip_whitespace(body_, at_ + 1))};
}

Range<MemberIterator> Value::members() const {
  if (kind() != Kind::Object) std::abort();
  return {MemberIterator(body_, skip_whitespace(body_, at_ + 1))};
}

template <typename Item>
Item Iterator<Item>::operator*() const {
  if constexpr (std::is_same_v<Item, Member>) {
    // Keys are read with lone surrogates as U+FFFD, so such a key matches no field name instead of
    // failing.
    return Member{compared_text(body_, at_), Value(body_, member_value(body_, at_))};
  } else {
    return Value(body_, at_);
  }
}

template <typename Item>
Iterator<Item>& Iterator<Item>::operator++() {
  // A member moves past its key to its value first, then past the value, landing on the next key
  // or the closing brace.
  at_ = after_value(body_, std::is_same_v<Item, Member> ? member_value(body_, at_) : at_);
  return *this;
}

template <typename Item>
bool Iterator<Item>::operator==(End) const {
  // Ends when the iterator sits on the closer, where after_value stops after the last item.
  return body_[at_] == (std::is_same_v<Item, Member> ? '}' : ']');
}

// Explicit instantiations, as the member definitions live only in this file.
template class Iterator<Value>;
template class Iterator<Member>;

std::expected<Document, std::string> parse(std::string_view text) {
  auto read = Reader(text).whole_text();
  // The message carries the line and column of the first error.
  if (!read) return std::unexpected(located(read.error(), text));
  return Document(text);
}

namespace {

// A number's text as the value it stands for: integers that fit 64 bits stay exact,
// everything else is read as a double (which may be infinite).
struct Number {
  // Only the field that matches form holds a meaningful value.
  enum class Form { Unsigned, Negative, Float } form;
  std::uint64_t unsigned_value;
  std::int64_t negative_value;
  double float_value;
};

Number read_number(std::string_view text) {
  const char* end = text.data() + text.size();
  // Without '.', 'e' or 'E' the text is an integer; one that does not fit 64 bits, such as
  // "18446744073709551616", falls through to a double.
  if (text.find_first_of(".eE") == std::string_view::npos) {
    if (text.front() != '-') {
      std::uint64_t value = 0;
      if (std::from_chars(text.data(), end, value).ec == std::errc{}) return {Number::Form::Unsigned, value, 0, 0};
    } else {
      std::int64_t value = 0;
      if (std::from_chars(text.data(), end, value).ec == std::errc{}) {
        // "-0" reads as unsigned 0, so it passes as_unsigned and is described as integer `0`.
        if (value == 0) return {Number::Form::Unsigned, 0, 0, 0};
        return {Number::Form::Negative, 0, value, 0};
      }
    }
  }
  // strtod gives infinity for a number out of double range, such as "1e400".
  return {Number::Form::Float, 0, 0, std::strtod(std::string(text).c_str(), nullptr)};
}

std::string float_text(double number) {
  std::string text = fmt::format("{}", number);
  // A whole finite number gets ".0" so 2.0 reads "2.0" rather than "2"; infinity is left as fmt
  // prints it.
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
  // For example "invalid type: string \"x\", expected u16".
  return fmt::format("invalid type: {}, expected {}", describe(value), expected);
}

}  // namespace

std::string describe(const Value& value) {
  switch (value.kind()) {
    case Kind::Null: return "null";
    case Kind::Boolean: return fmt::format("boolean `{}`", value.boolean());
    case Kind::Number: return describe_number(value.number_text());
    // Strings are shown through compared_text, so describing a string with a lone surrogate cannot
    // fail.
    case Kind::String: return "string " + debug_text(compared_text(value.body_, value.at_));
    case Kind::Array: return "sequence";
    case Kind::Object: return "map";
  }
  std::abort();
}

// slots run parallel to fields and must start empty, as the duplicate check relies on it. An array
// is taken as the record in field order and must have exactly one element per field, so it needs
// no duplicate or missing checks.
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
    // Only keys among the listed fields can be duplicates; any other key may repeat.
    if (field == fields.end()) continue;  // an unknown key, skipped with its value
    Field& slot = slots[static_cast<std::size_t>(field - fields.begin())];
    if (slot) return std::unexpected(fmt::format("duplicate field `{}`", *field));
    slot = member.value;
  }
  // Absent keys leave their slots empty; a null value still fills its slot, which decode_server
  // treats as absent.
  if (!fields_required) return {};
  for (std::size_t i = 0; i < fields.size(); ++i) {
    if (!slots[i]) return std::unexpected(fmt::format("missing field `{}`", fields[i]));
  }
  return {};
}

std::expected<std::string, std::string> as_string(const Value& value) {
  if (value.kind() != Kind::String) return std::unexpected(invalid_type(value, "a string"));
  return value.text();
}

std::expected<std::string, std::string> as_string_without_nul(const Value& value, std::string_view field) {
  if (value.kind() != Kind::String) return std::unexpected(invalid_type(value, "a string"));
  return value.text_without_nul(field);
}

std::expected<Range<ElementIterator>, std::string> array_elements(const Value& value) {
  if (value.kind() != Kind::Array) return std::unexpected(invalid_type(value, "a sequence"));
  return value.elements();
}

std::expected<std::vector<std::string>, std::string> as_string_list(const Value& value) {
  return as_list(value, as_string);
}

// A number written with a fraction or exponent, even "1.0", is an invalid type; 65536 against a
// maximum of 65535 gives "invalid value: integer `65536`, expected u16".
std::expected<std::uint64_t, std::string> as_unsigned(const Value& value, std::uint64_t maximum,
                                                      std::string_view type_name) {
  if (value.kind() != Kind::Number) return std::unexpected(invalid_type(value, type_name));
  Number number = read_number(value.number_text());
  if (number.form == Number::Form::Float) return std::unexpected(invalid_type(value, type_name));
  if (number.form == Number::Form::Negative || number.unsigned_value > maximum) {
    return std::unexpected(fmt::format("invalid value: {}, expected {}", describe(value), type_name));
  }
  return number.unsigned_value;
}

}  // namespace kestovane::json
