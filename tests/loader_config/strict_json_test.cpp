/*
 * Tests the strict JSON reader, which decides what is well-formed JSON text and leaves the finer
 * questions to the typed field readers. A table of accepted and refused texts pins each refusal's
 * error piece. Further tests cover the depth limit and show that parsed values keep source order,
 * repeated keys, number spellings and decoded strings. Others show that as_string,
 * as_string_without_nul, as_unsigned and record_fields refuse lone surrogates, NULs or unfit
 * numbers only when a field reads them. A randomized test edits valid seeds and requires parse to
 * agree with nlohmann's accept, once the two helpers above it have set aside the two known
 * differences: surrogate escapes and numbers beyond a double.
 */
#include "loader_config/strict_json.hpp"

#include <cctype>
#include <random>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "support/decode_outcome.hpp"

namespace kestovane::json {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

TEST(StrictJson, AcceptsJsonTextAndRefusesEverythingElse) {
  struct Case {
    std::string text;
    std::string rejected_with;  // empty when accepted
  };
  const std::vector<Case> cases = {
      {"0", ""},
      {"-0", ""},
      {"-12.5e+10", ""},
      {"1E-2", ""},
      {"true", ""},
      {" [ 1 , { \"a\" : null } , false ] \n", ""},
      {R"("\"\\\/\b\f\n\r\t\u00e9\ud83d\ude00")", ""},
      {"\"\xC3\xA9\xF0\x9F\x98\x80\\n\xE2\x82\xAC\"", ""},
      // Escapes that no field may read are still well-formed text.
      {R"(["\ud800", "\ud800\u0041", "\udc00", "\udbff\ud800", "a\u0000"])", ""},
      {R"({"\u0000": 1, "\udfff": 2})", ""},

      {"", "EOF while parsing a value at line 1"},
      {"01", "invalid number"},
      {"-", "EOF while parsing a value"},
      {"-a", "invalid number"},
      {"1.", "invalid number"},
      {".5", "expected value"},
      {"1e", "invalid number"},
      {"1e+", "invalid number"},
      {"+1", "expected value"},
      {"0x1", "trailing characters"},
      {"NaN", "expected value"},
      {"Infinity", "expected value"},
      {"tru", "expected ident"},
      {"nulL", "expected ident"},
      {"[1,]", "trailing comma"},
      {R"({"a":1,})", "trailing comma"},
      {"[1 2]", "expected `,` or `]`"},
      {"[1", "EOF while parsing a list"},
      {R"({"a":1 "b":2})", "expected `,` or `}`"},
      {R"({"a" 1})", "expected `:`"},
      {"{a:1}", "key must be a string"},
      {R"({"a":1)", "EOF while parsing an object"},
      {"[1]]", "trailing characters"},
      {"// note\n1", "expected value"},
      {"'text'", "expected value"},
      {"\"abc", "EOF while parsing a string"},
      {R"("\x")", "invalid escape"},
      {R"("\u12")", "invalid escape"},
      {R"("\u12G4")", "invalid escape"},
      {R"("\ud800\u12")", "invalid escape"},
      {"\"a\tb\"", "control character"},
      {std::string("\"a\0b\"", 5), "control character"},
      {std::string("[1,\0]", 5), "expected value"},
      {std::string("1\0", 2), "trailing characters"},
      {"\xEF\xBB\xBF" "1", "expected value at line 1 column 1"},
      {"\"\xC0\x80\"", "invalid UTF-8"},          // an overlong NUL
      {"\"\xED\xA0\x80\"", "invalid UTF-8"},      // a surrogate written out
      {"\"\xF4\x90\x80\x80\"", "invalid UTF-8"},  // beyond U+10FFFF
      {"\"\xE2\x82\"", "invalid UTF-8"},          // cut short
      {"\"\\n\x80\"", "invalid UTF-8"},           // after an escape
      {"{\"\xFF\": 1}", "invalid UTF-8"},
      {"[\n  1,\n  x]", "expected value at line 3 column 3"},
  };
  // The input itself goes along as the last argument, next to the result and the expected piece.
  for (const Case& test : cases) testing::expect_outcome(parse(test.text), test.rejected_with, test.text);
}

// Runs once with arrays and once with objects whose only key is "a", wrapped around a single 0.
// For each kind, 128 levels must parse and 129 must fail with the recursion-limit message, so both
// kinds stop at the same depth.
TEST(StrictJson, AllowsExactlyOneHundredAndTwentyEightLevels) {
  for (std::string open : {"[", "{\"a\":"}) {
    std::string close = open == "[" ? "]" : "}";
    // For two levels this gives "[[0]]" with the array opener and {"a":{"a":0}} with the object
    // one.
    auto nested = [&](std::size_t levels) {
      std::string text;
      for (std::size_t i = 0; i < levels; ++i) text += open;
      text += "0";
      for (std::size_t i = 0; i < levels; ++i) text += close;
      return text;
    };
    EXPECT_TRUE(parse(nested(128))) << open;
    auto deeper = parse(nested(129));
    ASSERT_FALSE(deeper) << open;
    EXPECT_THAT(deeper.error(), HasSubstr("recursion limit exceeded"));
  }
}

// Copies what a range yields into a vector, so the views from elements() and members() can be
// sized and indexed. The element type is the decayed type of dereferencing begin().
template <typename Range>
auto collect(const Range& range) {
  std::vector<std::decay_t<decltype(*range.begin())>> items;
  for (const auto& item : range) items.push_back(item);
  return items;
}

// The text sets traps for a reader that only scans brackets: a "]" inside a string, a key holding
// an escaped quote and a brace, and the key "a" written twice. The checks show that arrays keep
// element order and that objects keep every member in source order, without merging repeated keys.
// number_text keeps the source spelling, as with "-1.5e3", and text() returns the decoded UTF-8.
TEST(StrictJson, KeepsValuesInOrderWithRepeatedKeysAndDecodedTexts) {
  const std::string text =
      R"( [7, {"a": [2, [3, "]"]], "b\"}": {}, "a": "x\ty\u00e9\ud83d\ude00\"\\/"}, "s", null, true, -1.5e3 ] )";
  auto document = parse(text);
  ASSERT_TRUE(document) << document.error();
  Value root = document->root();
  ASSERT_EQ(root.kind(), Kind::Array);
  EXPECT_EQ(root.size(), 6u);
  auto elements = collect(root.elements());
  ASSERT_EQ(elements.size(), 6u);
  EXPECT_EQ(elements[0].number_text(), "7");
  EXPECT_EQ(elements[2].text(), "s");
  EXPECT_TRUE(elements[3].is_null());
  EXPECT_EQ(elements[4].kind(), Kind::Boolean);
  EXPECT_TRUE(elements[4].boolean());
  EXPECT_EQ(elements[5].number_text(), "-1.5e3");

  auto members = collect(elements[1].members());
  ASSERT_EQ(members.size(), 3u);
  // size() of an object counts the repeated key too, matching the three collected members.
  EXPECT_EQ(elements[1].size(), 3u);
  EXPECT_EQ(members[0].key, "a");
  EXPECT_EQ(members[1].key, "b\"}");
  EXPECT_EQ(members[2].key, "a");
  EXPECT_EQ(members[1].value.kind(), Kind::Object);
  EXPECT_EQ(members[1].value.size(), 0u);
  // The escaped surrogate pair is joined into one four-byte sequence, and the escaped quote,
  // backslash and slash come back as single characters.
  EXPECT_EQ(members[2].value.text(), "x\ty\xC3\xA9\xF0\x9F\x98\x80\"\\/");
  auto inner = collect(members[0].value.elements());
  ASSERT_EQ(inner.size(), 2u);
  EXPECT_EQ(inner[0].number_text(), "2");
  EXPECT_EQ(collect(inner[1].elements()).size(), 2u);
  EXPECT_EQ(collect(inner[1].elements())[1].text(), "]");
}

TEST(StrictJson, RefusesALoneSurrogateWhereAStringIsReadAndANulOnlyInAnAddress) {
  using namespace std::string_literals;
  struct Case {
    std::string text;
    bool address;        // read as a text that names a file or an address
    std::string result;  // the text, or a piece of the error
  };
  const std::vector<Case> cases = {
      {R"("a\u0000b")", false, "a\0b"s},
      {R"("\u0000")", true, "escaped NUL (\\u0000) in `url` at line 1 column 2"},
      {R"("ab\n\u0000")", true, "escaped NUL (\\u0000) in `url` at line 1 column 6"},
      {R"("x\\u0000")", true, "x\\u0000"},  // an escaped backslash, then plain text
      {R"("\ud83d\ude00\uD83D\uDE00")", true, "\xF0\x9F\x98\x80\xF0\x9F\x98\x80"},
      {R"("\ud800")", false, "lone leading surrogate in hex escape at line 1 column 2"},
      {R"("ab\ud800\u0041")", true, "lone leading surrogate in hex escape at line 1 column 4"},
      {R"("\ud800\ud800")", false, "lone leading surrogate in hex escape at line 1 column 2"},
      {R"("\ud800\ud83d\ude00")", false, "lone leading surrogate in hex escape at line 1 column 2"},
      {R"("\ud800\u0000")", true, "lone leading surrogate"},
      {"\n \"\\udc00\"", false, "lone trailing surrogate in hex escape at line 2 column 3"},
  };
  for (const Case& test : cases) {
    auto document = parse(test.text);
    ASSERT_TRUE(document) << test.text << ": " << document.error();
    // The address reader is given "url" as the field name it puts into its error.
    auto text = test.address ? as_string_without_nul(document->root(), "url") : as_string(document->root());
    if (text) {
      EXPECT_EQ(*text, test.result) << test.text;
    } else {
      EXPECT_THAT(text.error(), HasSubstr(test.result)) << test.text;
    }
  }
}

// Keys are decoded leniently so they can be compared with field names. Each lone surrogate becomes
// the same three-byte sequence, and an escaped NUL stays a NUL byte. record_fields then reports
// field `a` as missing, because the key "a\0" is two bytes long and does not match it.
TEST(StrictJson, KeysAreReadForComparingOnly) {
  using namespace std::string_literals;
  auto document = parse(R"({"\ud800": 1, "\udc00x": 2, "a\u0000": 3, "\ud83d\ude00": 4})");
  ASSERT_TRUE(document) << document.error();
  std::vector<std::string> keys;
  for (const Member& member : document->root().members()) keys.push_back(member.key);
  EXPECT_THAT(keys, ElementsAre("\xEF\xBF\xBD", "\xEF\xBF\xBDx", "a\0"s, "\xF0\x9F\x98\x80"));
  const std::string_view fields[] = {"a"};
  auto slots = record_fields(document->root(), "Keys", fields, true);
  ASSERT_FALSE(slots);
  EXPECT_EQ(slots.error(), "missing field `a`");
}

// as_unsigned gets 65535 as the upper bound and "u16" as the type name used in its errors.
// Integers from 0 to 65535 pass, and -0 reads as 0. Larger or negative integers are refused as
// invalid values. Any number with a fraction or an exponent is refused as a floating point and
// shown as a double, so 2e2 appears as 200.0. An integer too big for 64 bits is also shown as a
// double, and one past a double's range appears as inf. Other types are refused by type, with a
// lone surrogate string shown in its lenient decoding.
TEST(StrictJson, ReadsNumbersOnlyWhereAFieldAsksForThem) {
  struct Case {
    std::string text;
    std::string result;  // the value, or a piece of the error
  };
  for (const Case& test : std::vector<Case>{{"65535", "65535"},
                                            {"-0", "0"},
                                            {"65536", "invalid value: integer `65536`, expected u16"},
                                            {"-7", "invalid value: integer `-7`, expected u16"},
                                            {"1.0", "invalid type: floating point `1.0`, expected u16"},
                                            {"2e2", "invalid type: floating point `200.0`, expected u16"},
                                            {"1e999999999999999999", "invalid type: floating point `inf`"},
                                            {std::string(400, '9'), "invalid type: floating point `inf`"},
                                            {"18446744073709551616", "floating point `1.8446744073709552e+19`"},
                                            {"\"5\"", "invalid type: string \"5\", expected u16"},
                                            {R"("\ud800")", "invalid type: string \"\xEF\xBF\xBD\", expected u16"},
                                            {"null", "invalid type: null, expected u16"}}) {
    auto document = parse(test.text);
    ASSERT_TRUE(document) << test.text;
    auto number = as_unsigned(document->root(), 65535, "u16");
    // The expected piece must appear in either the decimal value or the error message, so one
    // check covers both outcomes.
    EXPECT_THAT(number ? std::to_string(*number) : number.error(), HasSubstr(test.result)) << test.text;
  }
}

// Returns true only when nlohmann::json::parse throws out_of_range. Any other json exception, or
// no exception at all, gives false.
bool beyond_a_double(const std::string& text) {
  try {
    nlohmann::json::parse(text).is_null();
  } catch (const nlohmann::json::out_of_range&) {
    return true;
  } catch (const nlohmann::json::exception&) {
  }
  return false;
}

// The text with every surrogate escape made a plain one of the same length: nlohmann's
// reader refuses a lone surrogate, ours leaves it to the field that reads the string.
std::string without_surrogate_escapes(std::string text) {
  // isxdigit needs a value that fits unsigned char, so the char is cast first; otherwise bytes
  // above 0x7F would be passed as negative numbers.
  auto is_hex = [](char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; };
  // Stops one short of the end, because each backslash found here consumes the character after it.
  for (std::size_t at = 0; at + 1 < text.size(); ++at) {
    if (text[at] != '\\') continue;
    ++at;  // the escaped character starts no escape of its own
    if (text[at] != 'u' || at + 4 >= text.size()) continue;
    bool surrogate = (text[at + 1] == 'd' || text[at + 1] == 'D') &&
                     std::string_view("89abcdefABCDEF").find(text[at + 2]) != std::string_view::npos &&
                     is_hex(text[at + 3]) && is_hex(text[at + 4]);
    if (surrogate) text.replace(at + 1, 4, "0041");
  }
  return text;
}

// Small edits of valid documents, judged by nlohmann's reader: both must agree on what is
// JSON text, except for a number beyond a double, which ours keeps as text.
TEST(StrictJson, AgreesWithNlohmannOnEditedDocuments) {
  // The seeds resemble the loader's own documents, with escapes, multibyte UTF-8, a large
  // FileHash, an exponent and an empty key.
  const std::vector<std::string> seeds = {
      R"({"updater": [{"url": "http://a", "port": 6500}], "runtime": [["windows", "http://r"]], "x": -1.5e-3})",
      R"([{"FilePath": "assets/\u00e9\n.jar", "FileHash": 4294967295}, ["b", 0], true, false, null])",
      "[\"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\", \"\\ud83d\\ude00\", {\"\": {}}, [[], [0.5]]]",
  };
  // Structural characters, number and literal letters, high bytes and control bytes, so edits can
  // reach the number, literal, escape, UTF-8 and control-character checks.
  const std::string inserts = "{}[]:,\"\\ -+.eE0123456789tfnu\x80\xC3\xA9\xED\xF0\x01\x7F/";
  // A fixed seed makes the rounds repeat, so a failing text shows up again on the next run.
  std::mt19937 random(12);
  // Returns an index from 0 to size - 1, so size must be at least 1.
  auto pick = [&](std::size_t size) { return std::uniform_int_distribution<std::size_t>(0, size - 1)(random); };
  for (int round = 0; round < 30000; ++round) {
    std::string text = seeds[pick(seeds.size())];
    // One to three edits, each an erase, an insert or an overwrite at a random position.
    for (int edits = 1 + static_cast<int>(pick(3)); edits > 0; --edits) {
      std::size_t at = pick(text.size());
      switch (pick(3)) {
        case 0: text.erase(at, 1); break;
        case 1: text.insert(at, 1, inserts[pick(inserts.size())]); break;
        default: text[at] = inserts[pick(inserts.size())]; break;
      }
      // An erase can empty the text, and the next pick(text.size()) would then be asked for a
      // range ending at size - 1 with size 0.
      if (text.empty()) text = "x";
    }
    bool ours = parse(text).has_value();
    // nlohmann's reader refuses lone surrogate escapes that parse accepts, so it sees them
    // neutralized.
    bool theirs = nlohmann::json::accept(without_surrogate_escapes(text));
    if (ours && !theirs && beyond_a_double(text)) continue;  // ours keeps such a number as text
    EXPECT_EQ(ours, theirs) << text;

  }
}

}  // namespace
}  // namespace kestovane::json
