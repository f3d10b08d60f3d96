/*
 * Tests the HTTP client against a local fake server, each test building a fresh Client from the
 * launcher's http_client() configuration. get_document collects a whole body, while get hands the
 * head to one callback and the body in pieces to another, with an optional size cap as its last
 * argument. Failures are sorted by HttpError::Kind: Request for addresses and connections, Status
 * for checked 4xx/5xx answers, Body for transfers that break, stall, overrun a limit or are
 * refused by a handler, and Builder for configurations that cannot be built. ScopedLimits lowers
 * the client's limits for as long as it lives.
 */
#include "http_client/http_client.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <map>
#include <new>

#include "build_settings.hpp"
#include "support/fake_http_server.hpp"
#include "support/hostile_server.hpp"

namespace kestovane::http {
namespace {

using testing::FakeHttpServer;
using testing::Reply;
using testing::answer;

// A reply carrying only a redirect target; its other fields keep their defaults.
Reply redirect(std::string to) {
  Reply reply;
  reply.redirect_to = std::move(to);
  return reply;
}

// The stall rule at a second, for the tests of that rule.
Limits stall_after_a_second() {
  // Only the stall timeout is changed; every other limit keeps its default value.
  Limits limits;
  limits.stall_timeout = std::chrono::seconds(1);
  return limits;
}

class HttpClientTest : public ::testing::Test {
 protected:
  // value() throws if the build fails, so a configuration the client refuses fails the test here.
  Client client() { return Client::build(http_client()).value(); }

  FakeHttpServer server;
};

TEST_F(HttpClientTest, SendsTheFixedUserAgentAndAcceptsAnything) {
  server.reply("/x", answer("hello"));
  auto response = client().get_document(server.url() + "/x", StatusCheck::FailOn4xx5xx);
  ASSERT_TRUE(response) << response.error().message();
  EXPECT_EQ(response->body, "hello");
  EXPECT_EQ(response->head.status, 200);
  EXPECT_EQ(response->head.content_length, 5u);
  // The first recorded request, which holds the headers the client actually sent.
  auto request = server.requests().at(0);
  EXPECT_EQ(request.headers.find("User-Agent")->second, build_settings::user_agent);
  EXPECT_EQ(request.headers.find("Accept")->second, "*/*");
}

TEST_F(HttpClientTest, ReportsTheHeadBeforeTheChunksAndNoLengthWhenChunked) {
  Reply chunked = answer(std::string(5000, 'a'));
  // With no announced length the body goes chunked, so the head carries no content_length; 5000
  // bytes in 1000-byte pieces arrive as several chunks.
  chunked.announce_length = false;
  chunked.piece_size = 1000;
  server.reply("/chunked", chunked);
  std::vector<std::string> order;
  std::size_t received = 0;
  auto head = client().get(
      server.url() + "/chunked", StatusCheck::FailOn4xx5xx,
      [&](const ResponseHead& head) { order.push_back(head.content_length ? "length" : "no length"); },
      [&](std::span<const char> chunk) {
        // Runs of chunks collapse into one "chunk" entry, so the expected order has two entries
        // however many chunks arrive, and the head's entry must come first.
        if (order.back() != "chunk") order.push_back("chunk");
        received += chunk.size();
        return true;
      });
  ASSERT_TRUE(head);
  EXPECT_EQ(order, (std::vector<std::string>{"no length", "chunk"}));
  EXPECT_EQ(received, 5000u);
}

TEST_F(HttpClientTest, ErrorStatusesAreStatusErrorsOnlyWhenChecked) {
  server.reply("/missing", answer("<html>gone</html>", 404));
  auto checked = client().get_document(server.url() + "/missing", StatusCheck::FailOn4xx5xx);
  ASSERT_FALSE(checked);
  EXPECT_EQ(checked.error().kind, HttpError::Kind::Status);
  EXPECT_EQ(checked.error().status, 404);

  // With StatusCheck::None a 404 is an ordinary response, body included, not an error.
  auto unchecked = client().get_document(server.url() + "/missing", StatusCheck::None);
  ASSERT_TRUE(unchecked);
  EXPECT_EQ(unchecked->head.status, 404);
  EXPECT_EQ(unchecked->body, "<html>gone</html>");

  server.reply("/busy", answer("", 503));
  EXPECT_EQ(client().get_document(server.url() + "/busy", StatusCheck::FailOn4xx5xx).error().status, 503);
}

TEST_F(HttpClientTest, FollowsRedirectsOverHttpOnly) {
  server.reply("/old", redirect(server.url() + "/new"));
  server.reply("/new", answer("moved"));
  auto response = client().get_document(server.url() + "/old", StatusCheck::FailOn4xx5xx);
  ASSERT_TRUE(response);
  EXPECT_EQ(response->body, "moved");

  // A redirect to a non-HTTP scheme is refused as a Request error rather than followed.
  server.reply("/sneaky", redirect("file:///etc/passwd"));
  auto refused = client().get_document(server.url() + "/sneaky", StatusCheck::None);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind, HttpError::Kind::Request);

  server.reply("/loop", redirect(server.url() + "/loop"));
  EXPECT_FALSE(client().get_document(server.url() + "/loop", StatusCheck::None));
  EXPECT_EQ(server.hits("/loop"), 11u);  // the first request and ten redirects
}

TEST_F(HttpClientTest, AddressesThatAreNotHttpFailAsRequestErrors) {
  // The empty string is included: it must fail as a Request error like the other non-HTTP
  // addresses.
  for (std::string url : {"file:///etc/passwd", "ftp://127.0.0.1/x", "not a url", ""}) {
    auto response = client().get_document(url, StatusCheck::None);
    ASSERT_FALSE(response) << url;
    EXPECT_EQ(response.error().kind, HttpError::Kind::Request) << url;
  }
}

TEST_F(HttpClientTest, ABodyThatBreaksOffOrStallsIsABodyError) {
  Reply broken_reply = answer(std::string(10000, 'x'));
  // The connection drops after 4000 of 10000 announced bytes, which makes it a Body error, not a
  // Request error.
  broken_reply.break_after = 4000;
  server.reply("/broken", broken_reply);
  auto broken = client().get_document(server.url() + "/broken", StatusCheck::FailOn4xx5xx);
  ASSERT_FALSE(broken);
  EXPECT_EQ(broken.error().kind, HttpError::Kind::Body);

  // The server would go on after a minute; the stall rule ends the transfer long before.
  testing::ScopedLimits limits(stall_after_a_second());
  Reply stalled_reply = answer(std::string(10000, 'x'));
  stalled_reply.break_after = 100;
  // After 100 bytes the server pauses for a minute; the one-second stall rule must end the
  // transfer, and the 30 s bound checks that it did so long before the pause ends.
  stalled_reply.stall = std::chrono::minutes(1);
  server.reply("/stalled", stalled_reply);
  auto start = std::chrono::steady_clock::now();
  auto stalled = client().get_document(server.url() + "/stalled", StatusCheck::FailOn4xx5xx);
  ASSERT_FALSE(stalled);
  EXPECT_EQ(stalled.error().kind, HttpError::Kind::Body);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
}

TEST_F(HttpClientTest, AChunkHandlerThatRefusesEndsTheTransferAtOnce) {
  Reply slow = answer(std::string(1 << 20, 'x'));
  // 1 MiB sent in 64 KiB pieces makes 16 pieces, each 2 s after the one before.
  slow.piece_size = 64 * 1024;
  slow.piece_delay = std::chrono::seconds(2);
  server.reply("/slow", slow);
  std::size_t chunks = 0;
  auto start = std::chrono::steady_clock::now();
  auto head = client().get(server.url() + "/slow", StatusCheck::FailOn4xx5xx, {}, [&](std::span<const char>) {
    ++chunks;
    // Returning false refuses the rest: the client must end the transfer with a Body error and
    // call the handler no more.
    return false;
  });
  ASSERT_FALSE(head);
  EXPECT_EQ(head.error().kind, HttpError::Kind::Body);
  EXPECT_EQ(chunks, 1u);
  // The rest of the body would take 15 more pieces, 2 s apart.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(15));
}

// A socket that listens on loopback but never accepts: the kernel completes the
// connection, and no byte ever comes back.
class SilentListener {
 public:
  // A zeroed address has port 0, so bind lets the kernel pick a free port, which getsockname then
  // reads back.
  SilentListener() {
    socket_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (::bind(socket_, reinterpret_cast<sockaddr*>(&address), length) != 0 || ::listen(socket_, 4) != 0 ||
        ::getsockname(socket_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
      // Without a listening socket the test that uses it could not mean anything, so setup failure
      // ends the whole process.
      std::abort();
    }
    port_ = ntohs(address.sin_port);
  }
  ~SilentListener() { ::close(socket_); }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }

 private:
  int socket_ = -1;
  int port_ = 0;
};

TEST_F(HttpClientTest, AServerThatNeverAnswersFailsAfterTheStallTime) {
  testing::ScopedLimits limits(stall_after_a_second());
  SilentListener listener;
  auto start = std::chrono::steady_clock::now();
  auto response = client().get_document(listener.url() + "/config.json", StatusCheck::FailOn4xx5xx);
  ASSERT_FALSE(response);
  // No head ever arrives, so this is a Request error rather than a Body error, and its detail
  // names the missing data.
  EXPECT_EQ(response.error().kind, HttpError::Kind::Request);
  EXPECT_NE(response.error().detail.find("no data received"), std::string::npos) << response.error().detail;
  // Far under the document deadline (2 minutes), which would end it otherwise.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
}

TEST_F(HttpClientTest, NoServerIsARequestErrorWithoutTheQueryInItsText) {
  // The server is deleted once its URL is taken, so the URL points at a port where nothing
  // listens.
  FakeHttpServer* gone = new FakeHttpServer();
  std::string url = gone->url() + "/config.json?rlkey=secret&raw=1";
  delete gone;
  auto response = client().get_document(url, StatusCheck::FailOn4xx5xx);
  ASSERT_FALSE(response);
  EXPECT_EQ(response.error().kind, HttpError::Kind::Request);
  // The query holds a key; neither the message nor the debug form may carry it, in line with
  // without_query below.
  EXPECT_EQ(response.error().message().find("secret"), std::string::npos);
  EXPECT_EQ(response.error().debug().find("secret"), std::string::npos);
}

class HostileBodies : public ::testing::Test {
 protected:
  Client client() { return Client::build(http_client()).value(); }

  // Declared before the server, so the lowered limits are in place before any request is made and
  // stay until the server is gone.
  testing::ScopedLimits limits;
  FakeHttpServer server;
};

// What ends each hostile body under the lowered limits: as a document (deadline and cap of
// documents, whichever comes first) and as a download capped at the same size (no deadline).
TEST_F(HostileBodies, EndInBodyErrorsWithinAboutASecond) {
  using ::testing::AnyOf;
  using ::testing::HasSubstr;
  using Detail = ::testing::Matcher<const std::string&>;
  const Detail over_cap = HasSubstr("larger than the " + std::to_string(testing::hostile_cap) + " bytes allowed");
  const Detail too_slow = HasSubstr("too slow");
  const Detail timed_out = HasSubstr("timed out");
  // Each hostile reply's name maps to a pair of matchers, one for the document detail and one for
  // the download detail; at() throws for a name without an entry, so every reply from
  // hostile_replies() needs one here.
  const std::map<std::string, std::pair<Detail, Detail>> ended_by{
      {"drip", {AnyOf(too_slow, timed_out), too_slow}},
      {"endless body", {over_cap, over_cap}},
      {"endless steady body", {timed_out, over_cap}},
      {"one byte over the cap, streamed", {over_cap, over_cap}},
      {"one byte over the cap, announced",
       {HasSubstr("announced body of 1048577 bytes"), HasSubstr("announced body of 1048577 bytes")}},
      {"over 2 GiB announced",
       {HasSubstr("announced body of 2147483648 bytes"), HasSubstr("announced body of 2147483648 bytes")}},
  };
  for (const auto& [name, reply] : testing::hostile_replies()) {
    SCOPED_TRACE(name);
    const auto& [document_detail, download_detail] = ended_by.at(name);
    server.reply("/x", reply);

    auto start = std::chrono::steady_clock::now();
    // As a document, the body is bounded by the document deadline and the document size cap,
    // whichever comes first.
    auto document = client().get_document(server.url() + "/x", StatusCheck::FailOn4xx5xx);
    ASSERT_FALSE(document);
    EXPECT_EQ(document.error().kind, HttpError::Kind::Body);
    EXPECT_THAT(document.error().detail, document_detail);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));

    start = std::chrono::steady_clock::now();
    std::uint64_t received = 0;
    // As a download, it is checked with StatusCheck::None and hostile_cap as the cap, with no
    // document deadline, so a reply that only runs long must be ended by the cap.
    auto download = client().get(
        server.url() + "/x", StatusCheck::None, {}, [&](std::span<const char> chunk) {
          received += chunk.size();
          return true;
        },
        testing::hostile_cap);
    ASSERT_FALSE(download);
    EXPECT_EQ(download.error().kind, HttpError::Kind::Body);
    EXPECT_THAT(download.error().detail, download_detail);
    EXPECT_LE(received, testing::hostile_cap);
    // An announced length over the cap is refused on the head alone, before any chunk reaches the
    // handler.
    if (name.ends_with("announced")) {
      EXPECT_EQ(received, 0u) << "refused on the head";
    }
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  }
}

TEST_F(HostileBodies, ABodyOfExactlyTheCapPasses) {
  // The cap is inclusive: a body of exactly hostile_cap bytes must pass, whether its length is
  // announced or it is sent chunked.
  for (bool announced : {true, false}) {
    SCOPED_TRACE(announced ? "announced" : "chunked");
    server.reply("/x", testing::sized_body(testing::hostile_cap, announced));
    auto document = client().get_document(server.url() + "/x", StatusCheck::FailOn4xx5xx);
    ASSERT_TRUE(document) << document.error().message();
    EXPECT_EQ(document->body.size(), testing::hostile_cap);

    std::uint64_t received = 0;
    auto download = client().get(
        server.url() + "/x", StatusCheck::None, {}, [&](std::span<const char> chunk) {
          received += chunk.size();
          return true;
        },
        testing::hostile_cap);
    ASSERT_TRUE(download) << download.error().message();
    EXPECT_EQ(received, testing::hostile_cap);
  }
}

TEST_F(HostileBodies, RunningOutOfMemoryInAHandlerIsABodyError) {
  server.reply("/x", answer(std::string(100'000, 'x')));
  // A bad_alloc thrown from the chunk handler must not escape the client; it becomes a Body error
  // whose detail is "out of memory".
  auto in_chunk = client().get(server.url() + "/x", StatusCheck::None, {},
                               [](std::span<const char>) -> bool { throw std::bad_alloc(); });
  ASSERT_FALSE(in_chunk);
  EXPECT_EQ(in_chunk.error().kind, HttpError::Kind::Body);
  EXPECT_EQ(in_chunk.error().detail, "out of memory");

  auto in_head = client().get(
      server.url() + "/x", StatusCheck::None, [](const ResponseHead&) { throw std::bad_alloc(); },
      [](std::span<const char>) { return true; });
  ASSERT_FALSE(in_head);
  EXPECT_EQ(in_head.error().kind, HttpError::Kind::Body);
  EXPECT_EQ(in_head.error().detail, "out of memory");
}

TEST(HttpClientBuild, RefusesHeadersThatCannotBeSent) {
  ClientConfig config = http_client();
  // A CR LF in a header value would add a header of its own, so build must refuse the
  // configuration with a Builder error.
  config.headers.emplace_back("r", "1\r\nInjected: yes");
  auto client = Client::build(config);
  ASSERT_FALSE(client);
  EXPECT_EQ(client.error().kind, HttpError::Kind::Builder);
}

TEST(WithoutQuery, DropsQueryAndFragment) {
  // Everything from the first '?' or '#' is dropped, and a URL with neither is returned unchanged.
  EXPECT_EQ(without_query("https://h/scl/fi/abc/config.json?rlkey=k&raw=1"), "https://h/scl/fi/abc/config.json");
  EXPECT_EQ(without_query("http://h/x#frag"), "http://h/x");
  EXPECT_EQ(without_query("http://h/x"), "http://h/x");
}

}  // namespace
}  // namespace kestovane::http
