/*
 * Tests the updater's check step against a local fake HTTP server. Each case serves a manifest or
 * a failure on up to two endpoint paths, runs one check until idle, and compares the page lines,
 * the run-event lines, the hits on the second path and the last error text. Endpoints are tried in
 * order: a parsed manifest or a 204 ends the walk, while an HTTP error, an unreachable host, a
 * hostile reply or an unusable manifest moves on to the next one. Further tests cover the request
 * headers and the settings built in for this platform.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "build_settings.hpp"
#include "support/fake_http_server.hpp"
#include "support/hostile_server.hpp"
#include "support/log_capture.hpp"
#include "updater_fixture.hpp"

namespace kestovane::updater {
namespace {

using testing::FakeHttpServer;
using testing::Reply;
using testing::answer;
using testing::UpdaterRecorder;

// First endpoint path; a row that gives it no reply gets a 404 from the fake server.
constexpr const char* first_path = "/loader/manifest.json";
// The settings append a query string to this path, yet the expected hit counts are taken by the
// bare path.
constexpr const char* second_path = "/scl/fi/k3st0v4n3upd4t3l1nk0a/manifest.json";

// Builds a manifest in the per-platform form with two platform entries, so a check for
// linux-x86_64 must pick its own entry; the package URLs are never fetched by a check.
std::string manifest(std::string_view version) {
  return nlohmann::json{{"version", version},
                        {"notes", "Faster loading"},
                        {"pub_date", "2024-05-01T10:00:00Z"},
                        {"platforms",
                         {{"windows-x86_64", {{"url", "http://127.0.0.1:1/windows.zip"}, {"signature", "w"}}},
                          {"linux-x86_64", {{"url", "http://127.0.0.1:1/linux.zip"}, {"signature", "l"}}}}}}
      .dump();
}

// The page line for an offered update. An empty date becomes JSON null, as for a manifest without
// pub_date, and dump() sorts the keys to body, date, version.
std::string available(std::string_view version, std::string_view date = "2024-05-01T10:00:00Z",
                      std::string_view body = "Faster loading") {
  return "available " +
         nlohmann::json{{"version", version}, {"date", date.empty() ? nlohmann::json() : date}, {"body", body}}.dump();
}

// Every row compares against version 1.0.6 on linux-x86_64; no public key is set because these
// tests never install.
UpdaterSettings settings_for(std::vector<std::string> endpoints) {
  UpdaterSettings settings;
  settings.endpoints = std::move(endpoints);
  settings.current_version = "1.0.6";
  settings.platform_key = "linux-x86_64";
  return settings;
}

// A row: replies for both paths, the expected page and run lines, the expected hits on the second
// path, and a fragment that must appear in the last error.
struct CheckCase {
  std::string name;
  std::optional<Reply> first, second;  // none: that path answers 404
  std::vector<std::string> page;
  std::vector<std::string> run;
  std::size_t second_hits;
  // The empty default is found in any string, so rows that succeed pass the error check whatever
  // last_error holds.
  std::string error_part = "";  // part of the error text, for failed checks
};

TEST(Check, AnswersThePageAndTheCallbackForEveryManifest) {
  const Reply not_found = answer("gone", 404);
  // Rows expecting 0 second hits show that a usable answer from the first endpoint, including 204,
  // stops the walk. A pre-release of 1.0.6 ranks below 1.0.6 and is not offered, and a leading "v"
  // is accepted. In "both failing" the second path has no reply, so the error names its 404.
  const std::vector<CheckCase> cases{
      {"newer", answer(manifest("1.0.7")), {}, {available("1.0.7")}, {"available 1.0.7"}, 0},
      {"equal", answer(manifest("1.0.6")), {}, {"status UPTODATE"}, {"up to date"}, 0},
      {"older", answer(manifest("1.0.5")), {}, {"status UPTODATE"}, {"up to date"}, 0},
      {"older by minor", answer(manifest("0.99.99")), {}, {"status UPTODATE"}, {"up to date"}, 0},
      {"v prefix", answer(manifest("v1.1.0")), {}, {available("v1.1.0")}, {"available v1.1.0"}, 0},
      {"pre-release of the own version", answer(manifest("1.0.6-rc.1")), {}, {"status UPTODATE"},
       {"up to date"}, 0},
      {"pre-release of the next version", answer(manifest("1.0.7-beta.2")), {}, {available("1.0.7-beta.2")},
       {"available 1.0.7-beta.2"}, 0},
      {"top-level form without notes or date",
       answer(R"({"version":"2.0.0","url":"http://127.0.0.1:1/p.zip","signature":"s"})"), {},
       {available("2.0.0", "", "")}, {"available 2.0.0"}, 0},
      {"204 ends the check", answer("", 204), answer(manifest("9.0.0")), {"status UPTODATE"},
       {"up to date"}, 0},
      {"404, then the second endpoint", not_found, answer(manifest("1.2.0")), {available("1.2.0")},
       {"available 1.2.0"}, 1},
      {"500, then the second endpoint", answer("oops", 500), answer(manifest("1.2.0")),
       {available("1.2.0")}, {"available 1.2.0"}, 1},
      {"both failing", answer("oops", 500), {}, {"status ERROR"}, {"error"}, 1, "404"},
      {"missing version", answer(R"({"url":"u","signature":"s"})"), {}, {"status ERROR"}, {"error"}, 1,
       "version"},
      {"platform entry missing",
       answer(R"({"version":"1.1.0","platforms":{"windows-x86_64":{"url":"u","signature":"s"}}})"), {},
       {"status ERROR"}, {"error"}, 1, "linux-x86_64"},
      {"not JSON", answer("<html>maintenance</html>"), {}, {"status ERROR"}, {"error"}, 1, "not JSON"},
      {"not JSON, then a good manifest", answer("{"), answer(manifest("1.0.8")), {available("1.0.8")},
       {"available 1.0.8"}, 1},
      {"version twice", answer(R"({"version":"1.0.7","version":"9.0.0","url":"u","signature":"s"})"), {},
       {"status ERROR"}, {"error"}, 1, "duplicate field `version`"},
      {"a byte-order mark", answer("\xEF\xBB\xBF" + manifest("1.0.7")), {}, {"status ERROR"}, {"error"}, 1,
       "expected value"},
      {"a hundred thousand levels of nesting",
       answer(R"({"version":"1.0.7","x":)" + std::string(100'000, '[') + std::string(100'000, ']') + "}"), {},
       {"status ERROR"}, {"error"}, 1, "recursion limit"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh server and recorder per row keep hits and records from leaking between rows.
    FakeHttpServer server;
    if (c.first) server.reply(first_path, *c.first);
    if (c.second) server.reply(second_path, *c.second);
    UpdaterRecorder recorder;
    auto settings = settings_for({server.url() + first_path, server.url() + second_path + "?rlkey=abc&raw=1"});
    {
      Updater updater(settings, recorder.page_emitter(), recorder.run_event_sink());
      updater.check();
      updater.wait_until_idle();
    }
    EXPECT_EQ(recorder.page(), c.page);
    EXPECT_EQ(recorder.run(), c.run);
    EXPECT_EQ(server.hits(second_path), c.second_hits);
    EXPECT_NE(recorder.last_error().find(c.error_part), std::string::npos) << recorder.last_error();
  }
}

TEST(Check, AsksForJsonWithTheLauncherUserAgent) {
  FakeHttpServer server;
  server.reply(first_path, answer(manifest("1.0.6")));
  UpdaterRecorder recorder;
  Updater updater(settings_for({server.url() + first_path}), recorder.page_emitter(), recorder.run_event_sink());
  updater.check();
  updater.wait_until_idle();
  auto requests = server.requests();
  ASSERT_EQ(requests.size(), 1u);
  // A missing header yields an empty string, so the EXPECT fails instead of reading past end().
  auto header = [&](const std::string& name) {
    auto found = requests[0].headers.find(name);
    return found == requests[0].headers.end() ? std::string() : found->second;
  };
  EXPECT_EQ(header("Accept"), "application/json");
  // The User-Agent carries the current version from the settings.
  EXPECT_EQ(header("User-Agent"), "Kestovane/1.0.6");
}

TEST(Check, AnUnreachableEndpointMovesOnToTheNext) {
  // The server lives only inside the block, so its URL names a port nobody listens on: a
  // connection failure rather than an HTTP status.
  std::string closed;
  {
    FakeHttpServer gone;
    closed = gone.url() + first_path;
  }
  FakeHttpServer server;
  server.reply(second_path, answer(manifest("1.0.9")));
  UpdaterRecorder recorder;
  Updater updater(settings_for({closed, server.url() + second_path}), recorder.page_emitter(),
                  recorder.run_event_sink());
  testing::LogCapture capture;
  updater.check();
  updater.wait_until_idle();
  EXPECT_EQ(recorder.run(), std::vector<std::string>{"available 1.0.9"});
  // The updater is part of the window shell and logs as the shell.
  auto lines = capture.messages("kestovane::shell");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_TRUE(lines[0].starts_with("Update endpoint failed: ")) << lines[0];
}

TEST(Check, AHostileEndpointMovesOnToTheNext) {
  testing::ScopedLimits limits;
  for (const auto& [name, reply] : testing::hostile_replies()) {
    SCOPED_TRACE(name);
    FakeHttpServer server;
    server.reply(first_path, reply);
    server.reply(second_path, answer(manifest("1.0.9")));
    UpdaterRecorder recorder;
    testing::LogCapture logs;
    auto start = std::chrono::steady_clock::now();
    {
      Updater updater(settings_for({server.url() + first_path, server.url() + second_path}), recorder.page_emitter(),
                      recorder.run_event_sink());
      updater.check();
      updater.wait_until_idle();
    }
    EXPECT_EQ(recorder.run(), std::vector<std::string>{"available 1.0.9"});
    auto messages = logs.messages("kestovane::shell");
    ASSERT_EQ(messages.size(), 1u);
    // Every hostile reply fails while reading the body, not while connecting or at the status.
    EXPECT_THAT(messages[0], ::testing::StartsWith("Update endpoint failed: error reading response body"));
    // The five-second bound shows each hostile reply is cut off rather than waited out.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  }
}

TEST(DefaultSettings, AreTheBuildsForThisPlatform) {
  // The expected values belong to this build, so the test holds only for version 1.0.6 built for
  // Linux x86-64.
  auto settings = default_settings();
  EXPECT_EQ(settings.endpoints, (std::vector<std::string>(build_settings::update_endpoints.begin(),
                                                          build_settings::update_endpoints.end())));
  EXPECT_EQ(settings.current_version, "1.0.6");
  EXPECT_EQ(settings.platform_key, "linux-x86_64");
  EXPECT_EQ(settings.public_key, build_settings::update_public_key);
  // Only non-emptiness is asserted, since the executable's path depends on where the tests run.
  EXPECT_FALSE(settings.executable.empty());
}

}  // namespace
}  // namespace kestovane::updater
