/*
 * Tests the version-list half of the asset loader: decode_version_list on whole bodies,
 * filter_current_os, keeps_path_limit, and fetch_version_list against loopback FakeHttpServers. A
 * list is a JSON array whose entries are objects or two-element arrays of FilePath and FileHash.
 * The fetch tests ask servers in order and stop at the first that gives a decodable list. They
 * check the LoaderError list returned when every server fails and the messages logged under the
 * loader's target.
 */
#include "loader_assets/loader_assets.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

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

// logs.messages() reads only messages logged under this target.
constexpr std::string_view target = "kestovane::loader_assets";

Server server_at(std::string url) {
  Server server;
  server.url = std::move(url);
  return server;
}

TEST(DecodeVersionList, AcceptsAndRejectsWholeLists) {
  struct Case {
    std::string body;
    std::string rejected_with;  // empty when accepted
  };
  // The accepted cases show that unknown fields may repeat, hold out-of-range numbers or nest 126
  // brackets deep, while a known field may not repeat. The rejected cases show that FileHash must
  // be an integer from 0 to 4294967295, written without fraction or exponent. A byte-order mark
  // before the list is refused, and 127 brackets pass the recursion limit.
  const std::vector<Case> cases = {
      {"[]", ""},
      {" \n[ {\"FilePath\": \"assets/a\", \"FileHash\": 1} ]\r\n", ""},
      {R"([["assets/a", 4294967295], {"x": 1, "FileHash": 0, "x": [], "FilePath": "b"}])", ""},
      {R"([{"FilePath": "a", "FileHash": 1, "x": 1e999999999999999999, "y": -1e999999999999999999}])", ""},
      {"[{\"FilePath\": \"a\", \"FileHash\": 1, \"x\": " + std::string(100001, '7') + "}]", ""},
      {"[{\"FilePath\": \"a\", \"FileHash\": 1, \"x\": " + std::string(126, '[') + std::string(126, ']') + "}]",
       ""},

      {"{}", "invalid type: map, expected a sequence"},
      {R"([] [])", "trailing characters"},
      {R"([{"FilePath": "a"}])", "missing field `FileHash`"},
      {R"([{"FilePath": "a", "FileHash": 1, "FilePath": "b"}])", "duplicate field `FilePath`"},
      {R"([{"filepath": "a", "FileHash": 1}])", "missing field `FilePath`"},
      {R"([{"FilePath": "a", "FileHash": -1}])", "invalid value: integer `-1`, expected u32"},
      {R"([{"FilePath": "a", "FileHash": 4294967296}])", "invalid value: integer `4294967296`, expected u32"},
      {R"([{"FilePath": "a", "FileHash": 1.0}])", "invalid type: floating point `1.0`, expected u32"},
      {R"([{"FilePath": "a", "FileHash": 1e3}])", "expected u32"},
      {R"([{"FilePath": "a", "FileHash": "1"}])", "invalid type: string \"1\", expected u32"},
      {R"([{"FilePath": "a", "FileHash": null}])", "invalid type: null, expected u32"},
      {R"([{"FilePath": null, "FileHash": 1}])", "expected a string"},
      {R"([["a"]])", "invalid length 1, expected struct ResourceFile with 2 elements"},
      {R"(["a"])", "expected struct ResourceFile"},
      {"\xEF\xBB\xBF[]", "expected value"},
      {R"([{"FilePath": "assets/nul.txt\u0000zz", "FileHash": 1}])",
       "escaped NUL (\\u0000) in `FilePath` at line 1 column 30"},
      {R"([["assets/a\u0000", 1]])", "escaped NUL (\\u0000) in `FilePath`"},
      {R"([{"FilePath": "a", "FileHash": 1, "x": "\u0000", "\u0000": 1}])", ""},
      {R"([{"FilePath": "a", "FileHash": 1, "x": ["\ud800", "\udc00\ud800x"], "\udbff": 1}])", ""},
      {R"([{"FilePath": "assets/\ud800.jar", "FileHash": 1}])",
       "lone leading surrogate in hex escape at line 1 column 23"},
      {R"([["assets/\udc00", 1]])", "lone trailing surrogate"},
      {R"([{"FilePath": "a", "FileHash": 1e999999999999999999}])", "expected u32"},
      {"[{\"FilePath\": \"a\", \"FileHash\": " + std::string(100001, '4') + "}]", "expected u32"},
      {"[{\"FilePath\": \"a\", \"FileHash\": 1, \"x\": " + std::string(127, '[') + std::string(127, ']') + "}]",
       "recursion limit"},
      {std::string("[]\0[1]", 6), "trailing characters"},
  };
  // An escaped NUL or a lone surrogate is refused only inside FilePath, with its position given;
  // the same escapes in other values or in keys pass. The last case is built with an explicit
  // length so the NUL after "[]" stays in the body and counts as trailing characters.
  for (const Case& test : cases) testing::expect_outcome(decode_version_list(test.body), test.rejected_with, test.body);
  // Both entry forms decode into the same ResourceFile, object fields may come in any order, and
  // the largest u32 hash survives unchanged.
  auto list = decode_version_list(R"([["assets/a", 4294967295], {"FileHash": 7, "FilePath": "b"}])");
  EXPECT_EQ(debug_resource_list(*list),
            "[ResourceFile { file_path: \"assets/a\", file_hash: 4294967295 }, "
            "ResourceFile { file_path: \"b\", file_hash: 7 }]");
  EXPECT_EQ(debug_resource_list({}), "[]");
}

TEST(FilterCurrentOs, KeepsLinuxAndNeutralPathsInOrder) {
  LogCapture logs;
  std::vector<ResourceFile> list = {
      {"assets/common.jar", 1},          {"assets/windows/native.dll", 2}, {"assets/natives-linux.so", 3},
      {"assets/macos/lib.dylib", 4},     {"assets/windows-linux.txt", 5}, {"assets/Windows/x.dll", 6},
      {"assets/Linux/y.so", 7},
  };
  std::vector<std::string> kept;
  // Matching is case-sensitive: "assets/windows/" and "assets/macos/" paths are dropped, while
  // "assets/Windows/" is kept. A path that names linux stays even when it also names windows. Each
  // dropped path logs one message, and the kept ones keep their input order.
  for (const auto& entry : filter_current_os(list)) kept.push_back(entry.file_path);
  EXPECT_THAT(kept, ElementsAre("assets/common.jar", "assets/natives-linux.so", "assets/windows-linux.txt",
                                "assets/Windows/x.dll", "assets/Linux/y.so"));
  EXPECT_THAT(logs.messages(target), ElementsAre("Skipping file: assets/windows/native.dll for current os: linux",
                                                 "Skipping file: assets/macos/lib.dylib for current os: linux"));
}

TEST(KeepsPathLimit, OnlyRelativePathsWithoutParentSteps) {
  // Backslashes count as separators for the ".." check, as the last bad case shows. Any ".." step
  // fails, even one like "assets/.." that ends inside the folder. A name that only starts or ends
  // with two dots passes. A leading slash, a UNC prefix and a drive letter, with or without a
  // slash after it, all fail.
  for (std::string_view good : {"assets/a.jar", "assets/..hidden/x", "assets/x..", "assets/./x", "assets\\x"}) {
    EXPECT_TRUE(keeps_path_limit(good)) << good;
  }
  for (std::string_view bad : {"/etc/passwd", "\\\\server\\share", "C:/Windows/x", "c:x", "..", "../x",
                               "assets/../../x", "assets/..", "assets\\..\\..\\x"}) {
    EXPECT_FALSE(keeps_path_limit(bad)) << bad;
  }
}

// A server given no reply for a path answers it with 404, which the tests use as a failing server.
class FetchVersionListTest : public ::testing::Test {
 protected:
  FakeHttpServer first;
  FakeHttpServer second;
  FakeHttpServer third;
  LogCapture logs;
};

TEST_F(FetchVersionListTest, NoServersGiveNoErrors) {
  // With no servers there is nothing to try: the result is an error, yet its list of errors is
  // empty.
  auto list = fetch_version_list({});
  ASSERT_FALSE(list);
  EXPECT_TRUE(list.error().empty());
}

TEST_F(FetchVersionListTest, AFailingServerIsLoggedAndTheNextOneAsked) {
  second.reply("/versions", answer(R"([{"FilePath": "assets/win/windows.dll", "FileHash": 1},
                                       {"FilePath": "assets/a.jar", "FileHash": 2}])"));
  third.reply("/versions", answer("[]"));

  // first has no reply and fails with 404, and second answers, so third is never asked. Of
  // second's two entries, only the neutral path passes the filter.
  auto list = fetch_version_list({server_at(first.url()), server_at(second.url()), server_at(third.url())});

  ASSERT_TRUE(list);
  ASSERT_EQ(list->size(), 1u);
  EXPECT_EQ(list->at(0).file_path, "assets/a.jar");
  EXPECT_EQ(third.hits("/versions"), 0u);
  EXPECT_THAT(logs.messages(target),
              ElementsAre("Fetching updates from: " + first.url(),
                          "Failed to fetch asset version list: Failed to fetch version list, status: 404, source: " +
                              first.url() + "/versions\nHTTP status client error (404) for url (" + first.url() +
                              "/versions)Error: ",
                          "Fetching updates from: " + second.url(),
                          "Skipping file: assets/win/windows.dll for current os: linux"));
}

TEST_F(FetchVersionListTest, EveryServerFailingGivesTheirErrorsInOrder) {
  first.reply("/versions", answer(R"({"FilePath": "assets/a", "FileHash": 1})"));
  // The block ends the server, so its url names a port nothing listens on; the fetch there fails
  // before any status, which shows as status 0.
  std::string unreachable;
  {
    FakeHttpServer gone;
    unreachable = gone.url();
  }
  // A list padded with 5000 spaces and cut after 100 bytes fails while the body is read. The error
  // is therefore a decoding one whose cause is an HttpError of kind Body.
  Reply broken = answer("[" + std::string(5000, ' ') + "]");
  broken.break_after = 100;
  third.reply("/versions", broken);

  // Four servers give three errors: the Server without url is only logged as skipped and adds
  // nothing to the error list.
  auto list = fetch_version_list({server_at(first.url()), Server{}, server_at(unreachable), server_at(third.url())});

  ASSERT_FALSE(list);
  ASSERT_EQ(list.error().size(), 3u);
  EXPECT_EQ(list.error()[0].kind(), LoaderErrorKind::VersionListDecoding);
  EXPECT_EQ(list.error()[0].source(), first.url() + "/versions");
  EXPECT_EQ(list.error()[1].kind(), LoaderErrorKind::ServerVersionListFetchError);
  EXPECT_EQ(list.error()[1].status(), 0);
  EXPECT_EQ(list.error()[2].kind(), LoaderErrorKind::VersionListDecoding);
  EXPECT_EQ(std::get<HttpError>(list.error()[2].cause()).kind, HttpError::Kind::Body);
  auto messages = logs.messages(target);
  EXPECT_EQ(std::count(messages.begin(), messages.end(), "Skipping server without url"), 1);
  EXPECT_EQ(std::count_if(messages.begin(), messages.end(),
                          [](const std::string& m) { return m.starts_with("Failed to fetch asset version list: "); }),
            3);
}

TEST_F(FetchVersionListTest, HostileListsAreDecodingErrors) {
  first.reply("/versions", answer(R"([{"FilePath": "assets/nul.txt\u0000zz", "FileHash": 1}])"));
  second.reply("/versions", answer("\xEF\xBB\xBF[]"));
  // A million opening brackets also end as a decode error, as do the NUL in FilePath, the
  // byte-order mark and the repeated FileHash on the other servers.
  third.reply("/versions", answer("[" + std::string(1'000'000, '[')));
  FakeHttpServer fourth;
  fourth.reply("/versions", answer(R"([{"FilePath": "a", "FileHash": 1, "FileHash": 2}])"));

  auto list = fetch_version_list(
      {server_at(first.url()), server_at(second.url()), server_at(third.url()), server_at(fourth.url())});

  ASSERT_FALSE(list);
  ASSERT_EQ(list.error().size(), 4u);
  // Each cause here is an HttpError of kind Decode, unlike the Body kind seen when the transfer
  // itself breaks.
  for (const LoaderError& error : list.error()) {
    EXPECT_EQ(error.kind(), LoaderErrorKind::VersionListDecoding) << error.message();
    EXPECT_EQ(std::get<HttpError>(error.cause()).kind, HttpError::Kind::Decode) << error.message();
  }
}

TEST(FetchVersionListFromHostileServers, EachIsADecodingErrorAndTheNextServerIsAsked) {
  testing::ScopedLimits limits;
  FakeHttpServer good;
  good.reply("/versions", answer(R"([{"FilePath": "assets/a.jar", "FileHash": 2}])"));
  // Each hostile reply gets a fresh server and log capture, and the good server behind it must
  // still deliver the list. A hostile reply may therefore cost only one failed attempt.
  for (const auto& [name, reply] : testing::hostile_replies()) {
    SCOPED_TRACE(name);
    FakeHttpServer hostile;
    hostile.reply("/versions", reply);
    LogCapture logs;

    auto start = std::chrono::steady_clock::now();
    auto list = fetch_version_list({server_at(hostile.url()), server_at(good.url())});

    ASSERT_TRUE(list);
    EXPECT_EQ(list->size(), 1u);
    auto messages = logs.messages(target);
    // The three messages are fetching from the hostile server, its decode failure naming a body
    // read error, and fetching from the good one.
    ASSERT_EQ(messages.size(), 3u);
    EXPECT_THAT(messages[1], ::testing::StartsWith("Failed to fetch asset version list: Failed to decode version list"));
    EXPECT_THAT(messages[1], HasSubstr("error reading response body"));
    // Each hostile reply must be given up within 5 seconds, not waited out.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  }
}

}  // namespace
}  // namespace kestovane
