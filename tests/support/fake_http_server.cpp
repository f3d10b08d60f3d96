/*
 * Runs a cpp-httplib server on a free loopback port in a background thread. It answers every GET
 * from a table of replies keyed by exact path, and records each request before looking it up. A
 * reply can redirect, add headers, announce or omit its length, cut the body short, stall, hold
 * the body back until a flag is set, send paced pieces, or generate a long filler body as it goes.
 * All of this happens in one provide function that httplib calls with growing offsets. The mutex
 * guards the reply table and the request log, and stopping_ lets every wait inside a provider end
 * when the destructor stops the server.
 */
#include "support/fake_http_server.hpp"

#include <httplib.h>

#include <algorithm>
#include <stdexcept>

namespace kestovane::testing {
namespace {

// Polls every 10 ms, so a stop is noticed within about that long rather than after the whole
// duration.
void wait_unless_stopping(std::chrono::milliseconds duration, const std::atomic<bool>& stopping) {
  auto until = std::chrono::steady_clock::now() + duration;
  while (!stopping && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

// Polls every millisecond.
void wait_until_true(const std::function<bool()>& ready, const std::atomic<bool>& stopping) {
  while (!stopping && !ready()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

}  // namespace

Reply answer(std::string body, int status) {
  Reply reply;
  reply.status = status;
  reply.body = std::move(body);
  return reply;
}

FakeHttpServer::FakeHttpServer() : server_(std::make_unique<httplib::Server>()) {
  server_->set_tcp_nodelay(true);
  // The pattern matches every path; the real routing is the lookup in replies_.
  server_->Get(".*", [this](const httplib::Request& request, httplib::Response& response) {
    Reply reply;
    {
      std::lock_guard lock(mutex_);
      std::string query;
      // The query is cut from the raw target; for example "/a?x=1" gives "x=1".
      auto at = request.target.find('?');
      if (at != std::string::npos) query = request.target.substr(at + 1);
      // Recorded before the lookup, so requests answered 404 also count in requests() and hits().
      requests_.push_back({request.path, query, {request.headers.begin(), request.headers.end()}});
      auto found = replies_.find(request.path);
      if (found == replies_.end()) {
        response.status = 404;
        response.set_content("not found", "text/plain");
        return;
      }
      // The reply is copied under the lock, so the response is built after the lock is released
      // and reply() may change the table meanwhile.
      reply = found->second;
    }
    // Headers are set before the redirect check, so they also go out with a redirect.
    for (const auto& [name, value] : reply.headers) response.set_header(name, value);
    if (reply.redirect_to) {
      response.set_redirect(*reply.redirect_to);
      return;
    }
    response.status = reply.status;
    // A filler body repeats one block after the reply's text; any other is the text.
    auto body = std::make_shared<std::string>(reply.body);
    auto block = std::make_shared<std::string>(reply.filler_block.empty() ? std::string(64 * 1024, 'f')
                                                                          : reply.filler_block);
    // For example, body "abc" with filler 10 sends "abc" and then 7 bytes taken from the block.
    std::uint64_t length = reply.filler.value_or(body->size());
    // break_after is capped at the length, so a larger value sends the whole body normally.
    std::uint64_t limit = std::min<std::uint64_t>(reply.break_after.value_or(length), length);
    auto provide = [this, body, block, length, limit, reply](std::uint64_t offset, httplib::DataSink& sink) {
      // The hold applies only before the first byte of the body.
      if (offset == 0 && reply.held_until) wait_until_true([&] { return reply.held_until->load(); }, stopping_);
      if (offset >= limit) {
        if (reply.stall) wait_unless_stopping(*reply.stall, stopping_);
        if (limit < length) return false;  // drop the connection mid-body
        // For a chunked reply, done() sends the final empty chunk. An announced length ends once
        // that many bytes are written.
        if (!reply.announce_length) sink.done();
        return true;
      }
      // With piece_size 0, everything up to the limit goes in one call.
      std::uint64_t piece =
          reply.piece_size == 0 ? limit - offset : std::min<std::uint64_t>(reply.piece_size, limit - offset);
      // Delays and gates apply between pieces only, never before the first.
      if (offset > 0 && reply.piece_delay.count() > 0) wait_unless_stopping(reply.piece_delay, stopping_);
      if (offset > 0 && reply.piece_may_go) wait_until_true([&] { return reply.piece_may_go(offset); }, stopping_);
      // A write never crosses from the body into the filler. A filler write is at most one block
      // long and always starts at the block's first byte.
      if (offset < body->size()) {
        sink.write(body->data() + offset, std::min<std::uint64_t>(piece, body->size() - offset));
      } else {
        sink.write(block->data(), std::min<std::uint64_t>(piece, block->size()));
      }
      return true;
    };
    if (reply.announce_length && length == 0) {
      // httplib sends a zero-length provider without Content-Length and keeps the connection.
      response.set_content("", "application/octet-stream");
    } else if (reply.announce_length) {
      response.set_content_provider(length, "application/octet-stream",
                                    [provide](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                                      return provide(offset, sink);
                                    });
    } else {
      response.set_chunked_content_provider("application/octet-stream",
                                            [provide](std::size_t offset, httplib::DataSink& sink) {
                                              return provide(offset, sink);
                                            });
    }
  });
  // Binds first, so the port is known before any test code runs. A non-positive port means the
  // bind failed.
  port_ = server_->bind_to_any_port("127.0.0.1");
  if (port_ <= 0) throw std::runtime_error("cannot bind the fake server");
  // listen_after_bind blocks in its own thread; the constructor then waits for is_running, so a
  // request sent right after construction is answered.
  thread_ = std::thread([this] { server_->listen_after_bind(); });
  while (!server_->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

FakeHttpServer::~FakeHttpServer() {
  // Set before stop(), so that a provider waiting on a hold, stall or gate returns and the
  // listening thread can be joined.
  stopping_ = true;
  server_->stop();
  thread_.join();
}

std::string FakeHttpServer::url() const { return "http://127.0.0.1:" + std::to_string(port_); }

void FakeHttpServer::reply(const std::string& path, Reply reply) {
  std::lock_guard lock(mutex_);
  // Replaces any earlier reply for the same path; only later requests see the new one.
  replies_[path] = std::move(reply);
}

std::vector<RecordedRequest> FakeHttpServer::requests() const {
  std::lock_guard lock(mutex_);
  // Returns a copy taken under the lock, so the caller can read it while the server goes on
  // recording.
  return requests_;
}

std::size_t FakeHttpServer::hits(const std::string& path) const {
  std::lock_guard lock(mutex_);
  std::size_t count = 0;
  // Matches the path exactly; the query plays no part.
  for (const auto& request : requests_) count += request.path == path ? 1 : 0;
  return count;
}

}  // namespace kestovane::testing
