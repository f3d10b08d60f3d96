/*
 * Checks three parts of the updater against fixed inputs: how version text is parsed and ordered,
 * which timestamps count as RFC 3339 date-times, and how an update manifest is decoded for the
 * "linux-x86_64" platform. The `version` helper lets the ordering and equality tests read as plain
 * comparisons. The manifest tests pair each body with the field values it should yield or with the
 * reason it should be refused.
 */
#include "shell/updater/manifest.hpp"
#include "shell/updater/version.hpp"

#include <gtest/gtest.h>

#include "support/decode_outcome.hpp"

namespace kestovane::updater {
namespace {

// A refused text is logged as a non-fatal failure, and a default `Version` is returned so that the
// remaining comparisons still run.
Version version(std::string_view text) {
  auto parsed = parse_version(text);
  if (!parsed) ADD_FAILURE() << "not a version: " << text;
  return parsed.value_or(Version{});
}

TEST(Version, PrecedenceFollowsSemanticVersioning) {
  // Each is lower than the next.
  const std::vector<std::string_view> ascending{
      "0.9.99",         "1.0.0-alpha",  "1.0.0-alpha.1", "1.0.0-alpha.beta", "1.0.0-beta",
      "1.0.0-beta.2",   "1.0.0-beta.11", "1.0.0-rc.1",   "1.0.0",            "1.0.6-rc.1",
      "1.0.6",          "1.0.7",        "1.0.10",        "1.2.0",            "10.0.0",
  };
  // Only neighbours are compared, in both directions, so both `<` and `>` are exercised. Example:
  // the pair "1.0.0-beta.2" and "1.0.0-beta.11" shows that numeric identifiers are compared as
  // numbers, not as text.
  for (std::size_t i = 0; i + 1 < ascending.size(); ++i) {
    EXPECT_LT(version(ascending[i]), version(ascending[i + 1])) << ascending[i] << " < " << ascending[i + 1];
    EXPECT_GT(version(ascending[i + 1]), version(ascending[i])) << ascending[i + 1] << " > " << ascending[i];
  }
}

TEST(Version, PrefixAndBuildMetadataDoNotChangeTheVersion) {
  // A single leading lower-case "v" and anything after "+" are dropped before comparing.
  EXPECT_EQ(version("v1.0.6"), version("1.0.6"));
  EXPECT_EQ(version("1.0.6+build.7"), version("1.0.6"));
  EXPECT_EQ(version("v1.0.7-beta.1+sha.5114f85"), version("1.0.7-beta.1"));
}

TEST(Version, RefusesWhatIsNoSemanticVersion) {
  // Each text breaks the form in one way: too few or too many parts, a leading zero, an empty or
  // zero-led pre-release part, an empty build part, a doubled or upper-case prefix, a leading
  // space, or a part that is not a number.
  for (std::string_view text : {"", "1", "1.0", "1.0.6.1", "01.0.6", "1.0.06", "1.0.6-", "1.0.6-beta..1",
                                "1.0.6-01", "1.0.6+", "vv1.0.6", "V1.0.6", " 1.0.6", "1.0.x", "1.0.-6"}) {
    EXPECT_FALSE(parse_version(text)) << text;
  }
}

TEST(PubDate, AcceptsRfc3339DateTimesOnly) {
  // A lower-case "t" and "z", a leap second of 60 with a fraction, and offsets in both directions
  // are all accepted.
  for (std::string_view text : {"2024-05-01T10:00:00Z", "2024-05-01t10:00:00z", "2024-02-29T23:59:60.123+02:00",
                                "2023-12-31T00:00:00-11:30"}) {
    EXPECT_TRUE(is_rfc3339_date_time(text)) << text;
  }
  // These are refused: a date alone, a space instead of "T", a missing offset, February 29 in a
  // year that is not a leap year, month 13, hour 24, a dot with no digits after it, and an offset
  // without a colon.
  for (std::string_view text : {"2024-05-01", "2024-05-01 10:00:00Z", "2024-05-01T10:00:00", "2023-02-29T10:00:00Z",
                                "2024-13-01T10:00:00Z", "2024-05-01T24:00:00Z", "2024-05-01T10:00:00.Z",
                                "2024-05-01T10:00:00+0200", "May 1, 2024"}) {
    EXPECT_FALSE(is_rfc3339_date_time(text)) << text;
  }
}

TEST(Manifest, DecodesBothFormsAndRefusesBrokenFields) {
  // The "linux-x86_64" entry overrides the top-level url and signature, and the version is kept as
  // written, "v" included.
  auto platform_form = decode_manifest(R"({"version":"v1.1.0","notes":"Faster","pub_date":"2024-05-01T10:00:00Z",
      "url":"http://top/level","signature":"top",
      "platforms":{"windows-x86_64":{"url":"http://w","signature":"w"},
                   "linux-x86_64":{"url":"http://l","signature":"l","with_elevated_task":true}}})",
                                       "linux-x86_64");
  ASSERT_TRUE(platform_form) << platform_form.error();
  EXPECT_EQ(platform_form->version, "v1.1.0");
  EXPECT_EQ(platform_form->notes, "Faster");
  EXPECT_EQ(platform_form->pub_date, "2024-05-01T10:00:00Z");
  EXPECT_EQ(platform_form->url, "http://l");
  EXPECT_EQ(platform_form->signature, "l");
  EXPECT_TRUE(platform_form->with_elevated_task);

  // A null `notes` becomes empty text, and a missing `pub_date` leaves the optional unset.
  auto top_level = decode_manifest(R"({"version":"1.1.0","url":"http://top","signature":"s","notes":null})",
                                   "linux-x86_64");
  ASSERT_TRUE(top_level) << top_level.error();
  EXPECT_EQ(top_level->url, "http://top");
  EXPECT_EQ(top_level->notes, "");
  EXPECT_FALSE(top_level->pub_date);

  // The last body has an explicit length of 47, which is the 45-character object plus the NUL and
  // the "{" after it, so bytes after an embedded NUL are still refused.
  for (std::string_view body : std::initializer_list<std::string_view>{
           R"({"version":"1.1.0","pub_date":"yesterday","url":"u","signature":"s"})",
           R"({"version":1,"url":"u","signature":"s"})",
           R"({"version":"1.1.0","url":"u"})",
           R"({"version":"1.1.0","signature":"s"})",
           R"({"version":"1.1.0","platforms":[],"url":"u","signature":"s"})",
           R"({"version":"1.1.0","platforms":{"linux-x86_64":{"url":"u","signature":"s","with_elevated_task":"yes"}}})",
           R"(["version","1.1.0"])",
           std::string_view("{\"version\":\"1.1.0\",\"url\":\"u\",\"signature\":\"s\"}\0{", 47),
       }) {
    EXPECT_FALSE(decode_manifest(body, "linux-x86_64")) << body;
  }
}

TEST(Manifest, IsReadAsStrictlyAsTheLoaderDocuments) {
  const std::string good = R"({"version":"1.1.0","url":"http://u","signature":"s"})";
  // `good` with `extra` put in front of its first key.
  auto with = [&](std::string_view extra) { return "{" + std::string(extra) + good.substr(1); };
  struct Case {
    std::string name;
    std::string body;
    std::string rejected_with;  // empty when accepted
  };
  // Unknown keys and other platforms' entries may hold anything that still parses. Nesting of 127
  // levels is accepted and 128 is refused. NUL escapes are refused only in a url, and lone
  // surrogates only in fields that are read.
  const std::vector<Case> cases{
      {"an unknown key holding numbers beyond any float",
       with(R"("x":[1e999999999999999999,-1e999999999999999999],)"), ""},
      {"an unknown key holding a 100,001-digit integer", with("\"x\":" + std::string(100001, '3') + ","), ""},
      {"an unknown key nested up to the depth limit",
       with("\"x\":" + std::string(127, '[') + std::string(127, ']') + ","), ""},

      {"a byte-order mark", "\xEF\xBB\xBF" + good, "expected value"},
      {"version twice", with(R"("version":"9.9.9",)"), "duplicate field `version`"},
      {"url twice in the platform entry",
       R"({"version":"1.1.0","platforms":{"linux-x86_64":{"url":"a","signature":"s","url":"b"}}})",
       "duplicate field `url`"},
      {"the platform entry twice",
       R"({"version":"1.1.0","platforms":{"linux-x86_64":{"url":"a","signature":"s"},"linux-x86_64":{}}})",
       "duplicate field `linux-x86_64`"},
      {"nesting one deeper than the limit", with("\"x\":" + std::string(128, '[') + std::string(128, ']') + ","),
       "recursion limit"},
      {"ten million levels of nesting", with("\"x\":" + std::string(10'000'000, '[')), "recursion limit"},
      {"a NUL escape in the url", R"({"version":"1.1.0","url":"https://a\u0000b","signature":"s"})",
       "escaped NUL (\\u0000) in `url`"},
      {"a NUL escape in the platform's url",
       R"({"version":"1.1.0","platforms":{"linux-x86_64":{"url":"\u0000","signature":"s"}}})",
       "escaped NUL (\\u0000) in `url`"},
      {"a NUL escape in the notes", with(R"("notes":"ok\u0000",)"), ""},
      {"a NUL escape under an unknown key and in one", with(R"("x":"\u0000","\u0000":1,)"), ""},
      {"a lone surrogate under an unknown key and in one", with(R"("x":["\ud800","\udc00"],"\udbff":1,)"), ""},
      {"a lone surrogate in another platform's entry",
       R"({"version":"1.1.0","platforms":{"\ud800":{"url":"\udc00"},"linux-x86_64":{"url":"u","signature":"s"}}})",
       ""},
      {"a lone surrogate in the notes", with(R"("notes":"\ud800",)"), "lone leading surrogate in hex escape"},
      {"a lone surrogate in the signature", R"({"version":"1.1.0","url":"u","signature":"\udc00"})",
       "lone trailing surrogate in hex escape"},
      {"text after it", good + " x", "trailing characters"},
  };
  for (const Case& test : cases) {
    // An empty `rejected_with` means the body must be accepted.
    testing::expect_outcome(decode_manifest(test.body, "linux-x86_64"), test.rejected_with, test.name);
  }
  // Decodes the accepted NUL case again to show that the escape arrives in `notes` as a real zero
  // byte, giving three bytes in total.
  auto notes = decode_manifest(with(R"("notes":"ok\u0000",)"), "linux-x86_64");
  ASSERT_TRUE(notes) << notes.error();
  EXPECT_EQ(notes->notes, std::string("ok\0", 3));
}

}  // namespace
}  // namespace kestovane::updater
