/*
 * Tests the request marker and download_game_pack against a fake HTTP server. The marker's r and
 * eua headers must let the server recover the user agent for every k. The download must report
 * progress per chunk and keep the body's bytes. It must tell a fetch error (bad status, no server,
 * no URL) from a download error (broken, hostile or oversized body). Both kinds carry the
 * configured URL as their source.
 */
#include "pack_downloader/pack_downloader.hpp"

#include <gtest/gtest.h>
#include <sodium.h>

#include "build_settings.hpp"
#include "http_client/http_client.hpp"
#include "support/fake_http_server.hpp"
#include "support/hostile_server.hpp"
#include "support/recording_shell.hpp"

namespace kestovane {
namespace {

using testing::FakeHttpServer;
using testing::Reply;

// Replies built field by field: the fake server's record has members without initializers.
Reply body_reply(std::string body, std::size_t piece_size = 0) {
  Reply reply;
  reply.body = std::move(body);
  reply.piece_size = piece_size;
  return reply;
}

// What the content server does with the two headers: decode eua and XOR it with r.
std::string recover_user_agent(const std::string& r, const std::string& eua) {
  std::vector<unsigned char> bytes(eua.size());
  std::size_t length = 0;
  // The ORIGINAL variant with no ignored characters refuses URL-safe or unpadded text, so a wrong
  // alphabet shows up as this marker string rather than as a garbled user agent.
  if (sodium_base642bin(bytes.data(), bytes.size(), eua.c_str(), eua.size(), nullptr, &length, nullptr,
                        sodium_base64_VARIANT_ORIGINAL) != 0) {
    return "<not standard Base64 with padding>";
  }
  // r is the decimal k. Each byte is unsigned char, so XOR with a k of 0 to 255 stays within one
  // byte.
  int k = std::stoi(r);
  std::string text;
  for (std::size_t i = 0; i < length; ++i) text.push_back(static_cast<char>(bytes[i] ^ k));
  return text;
}

TEST(RequestMarker, GivesTheUserAgentBackForEveryK) {
  ASSERT_GE(sodium_init(), 0);
  for (int k = 0; k <= 255; ++k) {
    auto marker = request_marker(static_cast<std::uint8_t>(k));
    ASSERT_EQ(marker.r, std::to_string(k));
    // 152 characters are 38 groups of four; a group of four carries three bytes, and the last
    // group carries one, so the decoded text is 112 bytes.
    ASSERT_EQ(marker.eua.size(), 152u) << "k = " << k;
    // 112 bytes leave one byte over, which standard Base64 pads with two "=".
    ASSERT_TRUE(marker.eua.ends_with("==")) << marker.eua;
    // Neither '-' nor '_' may appear, which rules out the URL-safe alphabet.
    ASSERT_EQ(marker.eua.find_first_of("-_"), std::string::npos) << marker.eua;
    ASSERT_EQ(recover_user_agent(marker.r, marker.eua), build_settings::user_agent) << "k = " << k;
  }
}

class DownloadGamePack : public ::testing::Test {
 protected:
  // Only the URL field is set; a suffix lets a test give the URL a trailing slash.
  Server content_server(std::string suffix = "") { return Server{server.url() + suffix, std::nullopt, std::nullopt}; }

  FakeHttpServer server;
  testing::RecordingShell shell;
};

TEST_F(DownloadGamePack, SendsTheMarkerAndCollectsTheBodyWithProgressPerChunk) {
  std::string body(5000, '\0');
  // i * 7 truncated to char gives varied bytes, including zeros, so any text handling of the body
  // would show as a mismatch.
  for (std::size_t i = 0; i < body.size(); ++i) body[i] = static_cast<char>(i * 7);
  Reply reply = body_reply(body, 1000);
  // A piece goes once the one before is reported: a client held back by a busy machine would
  // otherwise take them all at once.
  reply.piece_may_go = [this](std::uint64_t offset) { return shell.progress().size() >= offset / 1000; };
  // With 1000-byte pieces, the piece at offset 3000 waits until three progress events exist, so
  // five pieces should give at least two events.
  server.reply("/game", reply);

  auto pack = download_game_pack(shell, content_server());

  ASSERT_TRUE(pack) << pack.error().debug();
  EXPECT_EQ(std::string(pack->begin(), pack->end()), body);
  auto progress = shell.progress();
  ASSERT_GE(progress.size(), 2u) << "one event per chunk";
  // The last event carries 100 because all 5000 announced bytes arrived.
  EXPECT_EQ(progress.back(), "Downloading game...|100");
  for (const auto& event : progress) EXPECT_TRUE(event.starts_with("Downloading game...|")) << event;

  auto requests = server.requests();
  ASSERT_EQ(requests.size(), 1u);
  const auto& headers = requests[0].headers;
  ASSERT_EQ(headers.count("r"), 1u);
  ASSERT_EQ(headers.count("eua"), 1u);
  EXPECT_EQ(headers.find("User-Agent")->second, build_settings::user_agent);
  EXPECT_EQ(recover_user_agent(headers.find("r")->second, headers.find("eua")->second), build_settings::user_agent);
}

// With no Content-Length, progress is counted against a default size. The 2,048,000 bytes end at
// 200, so the default this expects is 1,024,000 bytes, and progress may pass 100.
TEST_F(DownloadGamePack, WithoutContentLengthCountsAgainstTheDefaultSize) {
  Reply reply = body_reply(std::string(2'048'000, 'p'), 256'000);
  reply.announce_length = false;
  server.reply("/game", reply);
  auto pack = download_game_pack(shell, content_server());
  ASSERT_TRUE(pack) << pack.error().debug();
  EXPECT_EQ(pack->size(), 2'048'000u);
  EXPECT_EQ(shell.progress().back(), "Downloading game...|200");
}

TEST_F(DownloadGamePack, AUrlEndingInASlashGetsADoubleSlash) {
  // The configured URL ends in "/" and "/game" is appended without trimming, so only this path has
  // a reply.
  server.reply("//game", body_reply("pack"));
  auto pack = download_game_pack(shell, content_server("/"));
  ASSERT_TRUE(pack) << pack.error().debug();
  EXPECT_EQ(server.requests().at(0).path, "//game");
}

// A fresh shell per status ensures that "no progress" is checked for each status alone, not
// against the events of the earlier run.
TEST_F(DownloadGamePack, ErrorStatusesAreFetchErrorsBeforeAnyProgress) {
  for (int status : {404, 503}) {
    Reply reply = body_reply("<html>no game here</html>");
    reply.status = status;
    server.reply("/game", reply);
    testing::RecordingShell fresh_shell;
    auto pack = download_game_pack(fresh_shell, content_server());
    ASSERT_FALSE(pack) << status;
    EXPECT_EQ(pack.error().kind(), LoaderErrorKind::GamePackFetchError) << status;
    // The source is the configured URL, not the URL of the request.
    EXPECT_EQ(pack.error().source(), server.url()) << "the url as configured, without /game";
    EXPECT_EQ(std::get<HttpError>(pack.error().cause()).status, status);
    EXPECT_TRUE(fresh_shell.progress().empty());
  }
}

TEST_F(DownloadGamePack, NoServerToAskIsAFetchError) {
  // Port 1 on the loopback address is expected to refuse connections, so no reply is ever read.
  auto unreachable = download_game_pack(shell, Server{"http://127.0.0.1:1", std::nullopt, std::nullopt});
  ASSERT_FALSE(unreachable);
  EXPECT_EQ(unreachable.error().kind(), LoaderErrorKind::GamePackFetchError);
  EXPECT_EQ(unreachable.error().source(), "http://127.0.0.1:1");

  // Even with the other two fields set, a missing URL is a fetch error and no progress is sent.
  auto no_url = download_game_pack(shell, Server{std::nullopt, "127.0.0.1", 6500});
  ASSERT_FALSE(no_url);
  EXPECT_EQ(no_url.error().kind(), LoaderErrorKind::GamePackFetchError);
  EXPECT_TRUE(shell.progress().empty());
}

TEST_F(DownloadGamePack, ABodyThatBreaksOffIsADownloadError) {
  Reply reply = body_reply(std::string(4000, 'x'));
  // The status line has already been sent when the body stops at 1500 of 4000 bytes, so this is a
  // download error, not a fetch error.
  reply.break_after = 1500;
  server.reply("/game", reply);
  auto pack = download_game_pack(shell, content_server());
  ASSERT_FALSE(pack);
  EXPECT_EQ(pack.error().kind(), LoaderErrorKind::GamePackDownloadError);
  EXPECT_EQ(pack.error().source(), server.url());
}

TEST_F(DownloadGamePack, HostileServersAreDownloadErrors) {
  // The lowered limits are what let each hostile reply end within the 5-second bound below.
  testing::ScopedLimits limits;
  for (const auto& [name, reply] : testing::hostile_replies()) {
    SCOPED_TRACE(name);
    server.reply("/game", reply);
    auto start = std::chrono::steady_clock::now();
    auto pack = download_game_pack(shell, content_server());
    ASSERT_FALSE(pack);
    EXPECT_EQ(pack.error().kind(), LoaderErrorKind::GamePackDownloadError);
    EXPECT_EQ(pack.error().source(), server.url());
    // Each hostile reply must fail while reading the body, never at the status or headers.
    EXPECT_EQ(std::get<HttpError>(pack.error().cause()).kind, HttpError::Kind::Body);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  }
}

TEST_F(DownloadGamePack, ThePackMayFillOneJavaByteArrayAndNoMore) {
  // 2^31 bytes is one more than the 2^31 - 1 bytes that the error text allows, so an announced
  // size that large is refused before the body is read.
  server.reply("/game", testing::sized_body(std::uint64_t{1} << 31, true));
  auto announced = download_game_pack(shell, content_server());
  ASSERT_FALSE(announced);
  EXPECT_EQ(announced.error().kind(), LoaderErrorKind::GamePackDownloadError);
  EXPECT_EQ(std::get<HttpError>(announced.error().cause()).detail,
            "the announced body of 2147483648 bytes is larger than the 2147483647 bytes allowed");
  EXPECT_TRUE(shell.progress().empty()) << "refused before any body byte";

  testing::ScopedLimits limits;
  // A body of exactly the lowered cap must still succeed, so the cap is inclusive.
  server.reply("/game", testing::sized_body(testing::hostile_cap, false));
  auto at_the_cap = download_game_pack(shell, content_server());
  ASSERT_TRUE(at_the_cap) << at_the_cap.error().debug();
  EXPECT_EQ(at_the_cap->size(), testing::hostile_cap);
}

}  // namespace
}  // namespace kestovane
