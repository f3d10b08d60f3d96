/*
 * Tests the decoding, default values and fetching of the loader configuration.
 * decode_loader_configuration gets whole JSON bodies, most of them valid_document with one text
 * replacement made by with(), and each result is checked against an expected acceptance or message
 * fragment. fetch_settings and load_loader_configuration run against a FakeHttpServer while
 * LogCapture records messages under target. Those tests check which endpoint is used, that a
 * failing one is logged and the next one tried, and that the built-in defaults come back when all
 * fail. Hostile replies, run under ScopedLimits, must each fail as an unreadable body within five
 * seconds.
 */
#include "loader_config/loader_config.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "build_settings.hpp"
#include "http_client/http_client.hpp"
#include "support/decode_outcome.hpp"
#include "support/fake_http_server.hpp"
#include "support/hostile_server.hpp"
#include "support/log_capture.hpp"

namespace kestovane {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using testing::FakeHttpServer;
using testing::LogCapture;
using testing::Reply;
using testing::answer;


// Log target that logs.messages filters on, so every message count below includes only records
// written under this name.
constexpr std::string_view target = "kestovane::loader_config";

const std::string valid_document = R"({
  "updater": [{"url": "http://content", "hostAddress": "10.0.0.1", "port": 6500}],
  "runtime": [{"operatingSystem": "windows", "url": "http://rt/w.tar.gz"}],
  "jvmArguments": ["-Xmx1G"],
  "minJreVersion": "1.8",
  "prefferedJreVersion": "1.8.0_202"
})";

// The same document with one replacement made in its text.
std::string with(std::string_view from, std::string_view to) {
  // Takes a copy, so valid_document itself is never changed and every case starts from the same
  // text.
  std::string text = valid_document;
  auto at = text.find(from);
  // A fragment that is not in the document stops the whole test binary. Returning the text
  // unchanged instead would quietly test the valid document under a rejecting case's name.
  if (at == std::string::npos) std::abort();
  // Only the first occurrence is replaced; for example with("\"updater\"", ...) hits the key,
  // which comes before any other use of that text.
  return text.replace(at, from.size(), to);
}

// One row of the decode table; name labels failures so the row that broke can be found.
struct DecodeCase {
  std::string name;
  std::string body;
  // Empty when the document is accepted; otherwise a piece of the reader's message.
  std::string rejected_with;
};

// Each row is a whole body; the reader must accept it or reject it with a message containing
// rejected_with.
TEST(DecodeLoaderConfiguration, AcceptsAndRejectsWholeDocuments) {
  // Exact text of the updater entry in valid_document, so replacing it swaps the whole server list
  // at once.
  const std::string servers_start = R"("updater": [{"url": "http://content", "hostAddress": "10.0.0.1", "port": 6500}])";
  const std::vector<DecodeCase> cases = {
      {"the object form", valid_document, ""},
      {"blanks and line breaks around it", " \r\n\t" + valid_document + "\n \t\r\n", ""},
      {"an unknown key, several times",
       with("\"updater\"", R"("motd": {"a": [1, null]}, "motd": "hi", "updater")"), ""},
      {"the array form", R"([[], [], [], "1.8", "1.8"])", ""},
      {"empty lists", with(servers_start, R"("updater": [])"), ""},
      {"a server given as an empty object", with(servers_start, R"("updater": [{}])"), ""},
      {"a server with null fields", with(servers_start, R"("updater": [{"url": null, "port": null}])"), ""},
      {"a server given as three elements", with(servers_start, R"("updater": [["http://a", null, 0]])"), ""},
      {"a server with an unknown key", with(servers_start, R"("updater": [{"x": 1, "x": 2, "port": 65535}])"), ""},
      {"a runtime given as two strings", with(R"({"operatingSystem": "windows", "url": "http://rt/w.tar.gz"})",
                                              R"(["windows", "http://rt/w.tar.gz"])"), ""},
      {"an unknown key holding a 100,001-digit integer",
       with("\"updater\"", "\"motd\": " + std::string(100001, '9') + ", \"updater\""), ""},
      {"an unknown key holding numbers beyond any float",
       with("\"updater\"", R"("motd": [1e999999999999999999, -1e999999999999999999, 1e-999999999999], "updater")"),
       ""},
      {"an unknown key nested up to the depth limit",
       with("\"updater\"", "\"motd\": " + std::string(127, '[') + std::string(127, ']') + ", \"updater\""), ""},

      {"no minJreVersion", with(R"("minJreVersion": "1.8",)", ""), "missing field `minJreVersion`"},
      {"no prefferedJreVersion", with(R"(,
  "prefferedJreVersion": "1.8.0_202")", ""), "missing field `prefferedJreVersion`"},
      {"updater twice", with("\"updater\"", R"("updater": [], "updater")"), "duplicate field `updater`"},
      {"a key in another case", with("\"updater\"", "\"Updater\""), "missing field `updater`"},
      {"port 70000", with("6500", "70000"), "expected u16"},
      {"port -1", with("6500", "-1"), "expected u16"},
      {"port 6500.0", with("6500", "6500.0"), "expected u16"},
      {"port 65e2", with("6500", "65e2"), "expected u16"},
      {"port as a string", with("6500", "\"6500\""), "expected u16"},
      {"url repeated in a server", with(R"("hostAddress": "10.0.0.1")", R"("url": "http://other")"),
       "duplicate field `url`"},
      {"a server of two elements", with(servers_start, R"("updater": [["http://a", null]])"),
       "invalid length 2, expected struct Server with 3 elements"},
      {"a server that is a string", with(servers_start, R"("updater": ["http://a"])"), "expected struct Server"},
      {"a runtime without url", with(R"(, "url": "http://rt/w.tar.gz")", ""), "missing field `url`"},
      {"a runtime of one element", with(R"({"operatingSystem": "windows", "url": "http://rt/w.tar.gz"})",
                                        R"(["windows"])"),
       "invalid length 1, expected struct RuntimeURL with 2 elements"},
      {"a runtime with a null url", with(R"("url": "http://rt/w.tar.gz")", R"("url": null)"), "expected a string"},
      {"a null list", with(servers_start, R"("updater": null)"), "expected a sequence"},
      {"a null list element", with(R"(["-Xmx1G"])", R"(["-Xmx1G", null])"), "expected a string"},
      {"a null version", with(R"("minJreVersion": "1.8")", R"("minJreVersion": null)"), "expected a string"},
      {"an array of four", R"([[], [], [], "1.8"])",
       "invalid length 4, expected struct LoaderConfiguration with 5 elements"},
      {"an array of six", R"([[], [], [], "1.8", "1.8", "extra"])",
       "invalid length 6, expected struct LoaderConfiguration with 5 elements"},
      {"a string", R"("config")", "expected struct LoaderConfiguration"},
      {"another value after it", valid_document + " {}", "trailing characters"},
      {"text after it", valid_document + "x", "trailing characters"},
      {"a byte-order mark", "\xEF\xBB\xBF" + valid_document, "expected value"},
      {"a NUL byte and text after it", valid_document + std::string("\0garbage", 8), "trailing characters"},
      {"an empty body", "", "EOF while parsing a value"},
      {"an HTML page", "<html><body>502 Bad Gateway</body></html>", "expected value"},
      {"deep nesting", with("\"1.8\",", std::string(100000, '[') + std::string(100000, ']') + ","),
       "recursion limit"},
      {"an unknown key nested one deeper than the limit",
       with("\"updater\"", "\"motd\": " + std::string(128, '[') + std::string(128, ']') + ", \"updater\""),
       "recursion limit"},
      {"a malformed number under an unknown key", with("\"updater\"", R"("motd": 01, "updater")"), "invalid number"},
      {"a trailing comma under an unknown key", with("\"updater\"", R"("motd": [1,], "updater")"), "trailing comma"},
      {"port 1e999999999999999999", with("6500", "1e999999999999999999"), "expected u16"},
      {"port of 100,001 digits", with("6500", std::string(100001, '9')), "expected u16"},

      // A NUL is refused only in the addresses, which it would cut short at the system call.
      {"a NUL escape in a server's url", with("http://content", R"(http://a\u0000b)"),
       "escaped NUL (\\u0000) in `url` at line 2 column 32"},
      {"a NUL escape in a server's url of the array form", with(servers_start, R"("updater": [["\u0000", null, 0]])"),
       "escaped NUL (\\u0000) in `url`"},
      {"a NUL escape in a runtime's url", with("http://rt/w.tar.gz", R"(http://rt/w.tar.gz\u0000)"),
       "escaped NUL (\\u0000) in `url`"},
      {"a NUL escape in a JVM option", with("-Xmx1G", R"(-Xmx1G\u0000 -Dx)"), ""},
      {"a NUL escape in hostAddress", with("10.0.0.1", R"(10.0.0.1\u0000)"), ""},
      {"a NUL escape in operatingSystem", with("\"windows\"", R"("\u0000windows")"), ""},
      {"a NUL escape in minJreVersion", with(R"("minJreVersion": "1.8")", R"("minJreVersion": "1.8\u0000")"), ""},
      {"a NUL escape under an unknown key", with("\"updater\"", R"("motd": "a\u0000", "updater")"), ""},
      {"a NUL escape in an unknown key", with("\"updater\"", R"("m\u0000": 1, "updater")"), ""},
      {"an unknown key that reads as url up to its NUL", with(R"("port": 6500)", R"("url\u0000": 1, "port": 6500)"),
       ""},
      // A lone surrogate is well-formed text: skipped where it is skipped, refused where it is read.
      {"a lone surrogate under an unknown key", with("\"updater\"", R"("motd": ["\ud800", "\udc00x"], "updater")"),
       ""},
      {"a lone surrogate in an unknown key", with("\"updater\"", R"("\udbff": 1, "updater")"), ""},
      {"a lone surrogate in an unknown key of a server",
       with(R"("port": 6500)", R"("\ud800\u0041": "\udfff", "port": 6500)"), ""},
      {"a lone surrogate under an unknown key of a runtime",
       with(R"("operatingSystem": "windows")", R"("x": {"\udc00": "\ud800"}, "operatingSystem": "windows")"), ""},
      {"a lone leading surrogate in a JVM option", with("-Xmx1G", R"(-Xmx1G\ud800)"),
       "lone leading surrogate in hex escape at line 4 column 27"},
      {"a leading surrogate before another escape in a url", with("http://content", R"(\ud800\u0041)"),
       "lone leading surrogate in hex escape"},
      {"a lone trailing surrogate in hostAddress", with("10.0.0.1", R"(\udc00)"), "lone trailing surrogate"},
      {"a lone surrogate in operatingSystem", with("\"windows\"", R"("\ud800")"), "lone leading surrogate"},
      {"a lone surrogate in prefferedJreVersion", with("1.8.0_202", R"(\udfff)"), "lone trailing surrogate"},
      // An operatingSystem too long for the string's inline buffer: a refused url after it
      // must not leak what was already read (LeakSanitizer sees it when the process ends).
      {"a NUL escape in a runtime's url after a long operatingSystem",
       with(R"({"operatingSystem": "windows", "url": "http://rt/w.tar.gz"})",
            R"({"operatingSystem": "linux-x86_64-glibc", "url": "\u0000"})"),
       "escaped NUL (\\u0000) in `url`"},
      {"a lone surrogate in a runtime's url after a long operatingSystem",
       with(R"({"operatingSystem": "windows", "url": "http://rt/w.tar.gz"})", R"(["linux-x86_64-glibc", "\ud800"])"),
       "lone leading surrogate"},
      {"a runtime's url that is no string after a long operatingSystem",
       with(R"({"operatingSystem": "windows", "url": "http://rt/w.tar.gz"})",
            R"({"operatingSystem": "linux-x86_64-glibc", "url": 1})"),
       "expected a string"},
  };
  // expect_outcome compares the result with the row's expectation and reports the row by its name.
  for (const DecodeCase& test : cases) {
    testing::expect_outcome(decode_loader_configuration(test.body), test.rejected_with, test.name);
  }
}

// Mixes object and array forms within both lists. A null field, or a server given as {}, comes
// back as std::nullopt, not as an empty string.
TEST(DecodeLoaderConfiguration, TakesEveryField) {
  // The servers in order: object form, array form with nulls, empty object. The runtimes: array
  // form ["linux", ...], then object form with its keys in reverse order.
  auto config = decode_loader_configuration(R"([
    [{"url": "http://a", "hostAddress": "h", "port": 6500}, ["http://b", null, null], {}],
    [["linux", "http://l"], {"url": "http://w", "operatingSystem": "windows"}],
    ["-Xms350M", "-Xmx1G"], "1.8", "1.8.0"])");
  ASSERT_TRUE(config) << config.error();
  ASSERT_EQ(config->updater.size(), 3u);
  EXPECT_EQ(config->updater[0].url, "http://a");
  EXPECT_EQ(config->updater[0].host_address, "h");
  EXPECT_EQ(config->updater[0].port, 6500);
  EXPECT_EQ(config->updater[1].url, "http://b");
  EXPECT_EQ(config->updater[1].host_address, std::nullopt);
  EXPECT_EQ(config->updater[2].url, std::nullopt);
  ASSERT_EQ(config->runtime.size(), 2u);
  EXPECT_EQ(config->runtime[1].operating_system, "windows");
  EXPECT_EQ(config->runtime[1].url, "http://w");
  EXPECT_THAT(config->jvm_arguments, ElementsAre("-Xms350M", "-Xmx1G"));
  EXPECT_EQ(config->min_jre_version, "1.8");
  EXPECT_EQ(config->preffered_jre_version, "1.8.0");
}

TEST(DecodeLoaderConfiguration, KeepsANulWhereNoAddressHoldsIt) {
  using namespace std::string_literals;
  // hostAddress holds a NUL here, and the server is still accepted.
  auto config = decode_loader_configuration(R"([[{"url": "http://a", "hostAddress": "h\u0000"}],
    [["\u0000linux", "http://l"]], ["a\u0000b", "\u0000", "-Dx\u0000"], "1.8\u0000", "\u00001.8"])");
  ASSERT_TRUE(config) << config.error();
  // The s suffix builds std::string with its full length; a plain literal would stop at the NUL
  // and compare as "h".
  EXPECT_EQ(config->updater[0].host_address, "h\0"s);
  EXPECT_EQ(config->runtime[0].operating_system, "\0linux"s);
  EXPECT_THAT(config->jvm_arguments, ElementsAre("a\0b"s, "\0"s, "-Dx\0"s));
  EXPECT_EQ(config->min_jre_version, "1.8\0"s);
  // Written as two literals because "\01.8" would read \01 as one octal escape, not a NUL followed
  // by '1'.
  EXPECT_EQ(config->preffered_jre_version, "\0" "1.8"s);
}

// The defaults: one updater with the built-in content url and no host or port, then three runtimes
// in the fixed order windows, macos, linux under default_runtime_base.
TEST(DefaultLoaderConfiguration, HoldsTheBuiltInValues) {
  LoaderConfiguration config = default_loader_configuration();
  ASSERT_EQ(config.updater.size(), 1u);
  EXPECT_EQ(config.updater[0].url, std::string(build_settings::default_content_url));
  EXPECT_EQ(config.updater[0].host_address, std::nullopt);
  EXPECT_EQ(config.updater[0].port, std::nullopt);
  std::string base(build_settings::default_runtime_base);
  ASSERT_EQ(config.runtime.size(), 3u);
  EXPECT_EQ(config.runtime[0].operating_system, "windows");
  EXPECT_EQ(config.runtime[0].url, base + "/java/jre-8u202-windows-x64.tar.gz");
  EXPECT_EQ(config.runtime[1].operating_system, "macos");
  EXPECT_EQ(config.runtime[1].url, base + "/java/jre-8u202-macosx-x64.tar.gz");
  EXPECT_EQ(config.runtime[2].operating_system, "linux");
  EXPECT_EQ(config.runtime[2].url, base + "/java/jre-8u202-linux-x64.tar.gz");
  EXPECT_THAT(config.jvm_arguments, ElementsAre("-Xms350M", "-Xmx1G"));
  EXPECT_EQ(config.min_jre_version, "1.8");
  EXPECT_EQ(config.preffered_jre_version, "1.8");
}

// Each test gets a fresh server and log capture, so hit counts and message lists start empty.
class FetchSettingsTest : public ::testing::Test {
 protected:
  FakeHttpServer server;
  LogCapture logs;
};

// Each failure path maps to a LoaderErrorKind and to the HttpError kind kept as its cause. A 404
// is a fetch error. An empty body, a 204, HTML and any body the reader rejects are decoding errors
// of kind Decode. A reply that breaks off partway is of kind Body.
TEST_F(FetchSettingsTest, FailuresGiveTheirVariants) {
  server.reply("/missing", answer("", 404));
  server.reply("/empty", answer(""));
  server.reply("/no-content", answer("", 204));
  server.reply("/html", answer("<html>maintenance</html>"));
  Reply broken = answer(valid_document);
  // Ends the reply partway through valid_document, so the body cannot be read to its end.
  broken.break_after = 20;
  server.reply("/broken", broken);
  server.reply("/nul-escape", answer(with("http://content", R"(http://a\u0000b)")));
  server.reply("/byte-order-mark", answer("\xEF\xBB\xBF" + valid_document));
  server.reply("/updater-twice", answer(with("\"updater\"", R"("updater": [], "updater")")));
  // A million '[' with no closing brackets: the failure is still Decode, with no crash from deep
  // nesting.
  server.reply("/nested-a-million-deep", answer(with("\"updater\"", "\"x\": " + std::string(1'000'000, '['))));

  struct Case {
    std::string path;
    LoaderErrorKind kind;
    HttpError::Kind cause;
  };
  for (const Case& test : {Case{"/missing", LoaderErrorKind::SettingsFetchError, HttpError::Kind::Status},
                           Case{"/empty", LoaderErrorKind::SettingsDecodingError, HttpError::Kind::Decode},
                           Case{"/no-content", LoaderErrorKind::SettingsDecodingError, HttpError::Kind::Decode},
                           Case{"/html", LoaderErrorKind::SettingsDecodingError, HttpError::Kind::Decode},
                           Case{"/broken", LoaderErrorKind::SettingsDecodingError, HttpError::Kind::Body},
                           Case{"/nul-escape", LoaderErrorKind::SettingsDecodingError, HttpError::Kind::Decode},
                           Case{"/byte-order-mark", LoaderErrorKind::SettingsDecodingError, HttpError::Kind::Decode},
                           Case{"/updater-twice", LoaderErrorKind::SettingsDecodingError, HttpError::Kind::Decode},
                           Case{"/nested-a-million-deep", LoaderErrorKind::SettingsDecodingError,
                                HttpError::Kind::Decode}}) {
    // Fetches one endpoint only, with no fallback, so the error of each path can be checked on its
    // own.
    auto config = fetch_settings(server.url() + test.path);
    ASSERT_FALSE(config) << test.path;
    EXPECT_EQ(config.error().kind(), test.kind) << test.path;
    // The loader error's own status stays 0 even for the 404; the HTTP status is kept only in the
    // cause, as checked after the loop.
    EXPECT_EQ(config.error().status(), 0) << test.path;
    // source() holds the full url that was asked, path included.
    EXPECT_EQ(config.error().source(), server.url() + test.path);
    EXPECT_EQ(std::get<HttpError>(config.error().cause()).kind, test.cause) << test.path;
  }
  // Asked again so the HTTP status in the cause can be read; 404 comes from the route with an
  // empty 404 reply.
  auto missing = fetch_settings(server.url() + "/missing");
  EXPECT_EQ(std::get<HttpError>(missing.error().cause()).status, 404);
}

// Both endpoints could answer. Only the first is requested, and only its fetch line is logged.
TEST_F(FetchSettingsTest, FirstEndpointThatDeliversWins) {
  server.reply("/one", answer(valid_document));
  server.reply("/two", answer(valid_document));
  std::vector<std::string> endpoints{server.url() + "/one", server.url() + "/two"};
  LoaderConfiguration config = load_loader_configuration(endpoints);
  EXPECT_EQ(config.preffered_jre_version, "1.8.0_202");
  EXPECT_EQ(server.hits("/two"), 0u);
  EXPECT_THAT(logs.messages(target), ElementsAre("Fetching settings from: " + server.url() + "/one"));
}

// No reply is set for /one, and the logged text shows the server answering it with 404. The three
// messages are: fetching /one, its error, fetching /two. /three is never asked.
TEST_F(FetchSettingsTest, A404IsLoggedAndTheNextEndpointTried) {
  server.reply("/two", answer(valid_document));
  std::vector<std::string> endpoints{server.url() + "/one", server.url() + "/two", server.url() + "/three"};
  LoaderConfiguration config = load_loader_configuration(endpoints);
  EXPECT_EQ(config.preffered_jre_version, "1.8.0_202");
  EXPECT_EQ(server.hits("/three"), 0u);
  auto messages = logs.messages(target);
  ASSERT_EQ(messages.size(), 3u);
  // The entry's shape: fixed text, the loader error's status (0), source, a line break, then the
  // HTTP error text, ending in "Error: ".
  EXPECT_EQ(messages[1], "Endpoint error: Failed to fetch settings, status: 0, source: " + server.url() +
                             "/one\nHTTP status client error (404) for url (" + server.url() + "/one)Error: ");
}

// Three failures of different kinds (a rejected body, no listener, status 500) give seven
// messages: a fetch line and an error line for each endpoint, plus the closing line.
TEST_F(FetchSettingsTest, AllEndpointsFailingGivesTheDefaultsAndKeepsTheQueryOutOfLogs) {
  server.reply("/html", answer("<html></html>"));
  server.reply("/share/config.json", answer("", 500));
  // A server is started and deleted only to get an address where nothing listens any more, which
  // yields "error sending request".
  FakeHttpServer* gone = new FakeHttpServer();
  std::string unreachable = gone->url() + "/loader-config/";
  delete gone;
  std::vector<std::string> endpoints{server.url() + "/html", unreachable,
                                     server.url() + "/share/config.json?rlkey=secretkey&raw=1"};

  // No endpoint delivers, so the call still returns a configuration: the defaults.
  LoaderConfiguration config = load_loader_configuration(endpoints);

  EXPECT_EQ(config.jvm_arguments, default_loader_configuration().jvm_arguments);
  EXPECT_EQ(config.runtime.size(), 3u);
  auto messages = logs.messages(target);
  ASSERT_EQ(messages.size(), 7u);
  for (std::size_t i : {1u, 3u, 5u}) EXPECT_THAT(messages[i], ::testing::StartsWith("Endpoint error: "));
  EXPECT_THAT(messages[1], HasSubstr("Failed to decode settings"));
  EXPECT_THAT(messages[3], HasSubstr("error sending request"));
  // The fetch line for the third endpoint shows the path without its query string.
  EXPECT_EQ(messages[4], "Fetching settings from: " + server.url() + "/share/config.json");
  EXPECT_EQ(messages[6], "Failed to fetch settings from all endpoints, using default settings");
  // Every record, under any target, is checked so that the query value never shows up in any log.
  for (const std::string& record : logs.records()) EXPECT_THAT(record, ::testing::Not(HasSubstr("secretkey")));
  // The query still reaches the server.
  EXPECT_EQ(server.requests().back().query, "rlkey=secretkey&raw=1");
}

// ScopedLimits is held for the fixture's lifetime and is built before the server, so it is in
// place before any request is made.
class HostileEndpoints : public ::testing::Test {
 protected:
  testing::ScopedLimits limits;
  FakeHttpServer server;
  LogCapture logs;
};

// Each hostile reply is placed in front of a good endpoint. It must be logged as a body read
// error, and the good endpoint must then be used within five seconds.
TEST_F(HostileEndpoints, EachFailsAsABodyThatCannotBeReadAndTheNextEndpointIsAsked) {
  server.reply("/good", answer(valid_document));
  for (const auto& [name, reply] : testing::hostile_replies()) {
    SCOPED_TRACE(name);
    // The same path gets a new reply on each pass, so the endpoint list stays the same from case
    // to case.
    server.reply("/hostile", reply);
    // Cleared each pass so that the count of three covers only this reply's messages.
    logs.clear();

    auto start = std::chrono::steady_clock::now();
    std::vector<std::string> endpoints{server.url() + "/hostile", server.url() + "/good"};
    LoaderConfiguration config = load_loader_configuration(endpoints);

    EXPECT_EQ(config.preffered_jre_version, "1.8.0_202");
    auto messages = logs.messages(target);
    ASSERT_EQ(messages.size(), 3u);
    EXPECT_THAT(messages[1], ::testing::StartsWith("Endpoint error: Failed to decode settings"));
    EXPECT_THAT(messages[1], HasSubstr("error reading response body"));
    EXPECT_EQ(messages[2], "Fetching settings from: " + server.url() + "/good");
    // The time bound shows that slow or endless replies are cut off, not waited out.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  }
}

// With three hostile endpoints and no good one, load_loader_configuration falls back to the
// defaults after three body read errors.
TEST_F(HostileEndpoints, ThreeOfThemGiveTheDefaults) {
  server.reply("/drip", testing::drip());
  server.reply("/endless", testing::endless_body());
  // Declares a body of 2^40 bytes; it must fail as unreadable, without being read in full.
  server.reply("/huge", testing::sized_body(std::uint64_t{1} << 40, true));

  std::vector<std::string> endpoints{server.url() + "/drip", server.url() + "/endless", server.url() + "/huge"};
  LoaderConfiguration config = load_loader_configuration(endpoints);

  EXPECT_EQ(config.jvm_arguments, default_loader_configuration().jvm_arguments);
  auto messages = logs.messages(target);
  ASSERT_EQ(messages.size(), 7u);
  for (std::size_t i : {1u, 3u, 5u}) EXPECT_THAT(messages[i], HasSubstr("error reading response body"));
  EXPECT_EQ(messages[6], "Failed to fetch settings from all endpoints, using default settings");
}

// Checks the fixed shape of the three built-in endpoints. The second uses plain http on port 6500.
// The third uses https with a 21-character id, a 25-character rlkey and raw=1.
TEST(BuiltInEndpoints, AreThreeLoopbackPlaceholdersInTheirFixedShape) {
  const auto& endpoints = build_settings::config_endpoints;
  EXPECT_THAT(std::string(endpoints[0]), ::testing::EndsWith("/loader/config.json"));
  EXPECT_THAT(std::string(endpoints[1]), ::testing::MatchesRegex("http://.*:6500/loader-config/"));
  EXPECT_THAT(std::string(endpoints[2]),
              ::testing::MatchesRegex("https://.*/scl/fi/[a-z0-9]{21}/config\\.json\\?rlkey=[a-z0-9]{25}&raw=1"));
}

}  // namespace
}  // namespace kestovane
