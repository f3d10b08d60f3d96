#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace httplib {
class Server;
}

namespace kestovane::testing {

// How the fake server answers one path.
struct Reply {
  int status = 200;
  std::string body;
  // Without a Content-Length: the body goes out in chunked transfer encoding.
  bool announce_length = true;
  // Announces the whole body, sends only this many bytes, then drops the connection.
  std::optional<std::size_t> break_after;
  // Sends the head (and break_after bytes, if set), then sends nothing more for this long.
  std::optional<std::chrono::milliseconds> stall;
  // Sends the head, then nothing of the body until this is set (or the server stops).
  std::shared_ptr<std::atomic<bool>> held_until;
  // Answers 302 with this Location.
  std::optional<std::string> redirect_to;
  // Sends the body in pieces of this size, with `piece_delay` between them.
  std::size_t piece_size = 0;
  std::chrono::milliseconds piece_delay{0};
  // Each piece after the first also waits until this gives true for its offset (or the
  // server stops): a test lets a piece go once the client has taken the one before, so that
  // each piece reaches the client alone however the machine schedules the two.
  std::function<bool(std::uint64_t offset)> piece_may_go;
  std::vector<std::pair<std::string, std::string>> headers;
  // A body of this many bytes, made as they are sent, so that it can be larger than memory
  // or never end (the largest value): `body` first, then `filler_block` over and over.
  std::optional<std::uint64_t> filler;
  // 64 KiB of "f" when empty.
  std::string filler_block;
};

// A reply of `body` with `status`; further fields can be set on the result.
Reply answer(std::string body, int status = 200);

struct RecordedRequest {
  std::string path;
  std::string query;  // the raw query, without "?"
  std::multimap<std::string, std::string> headers;
};

// An HTTP server on 127.0.0.1 at a free port, serving GET from a table of replies;
// unknown paths get 404. It starts with the object and stops with it.
class FakeHttpServer {
 public:
  FakeHttpServer();
  ~FakeHttpServer();
  FakeHttpServer(const FakeHttpServer&) = delete;
  FakeHttpServer& operator=(const FakeHttpServer&) = delete;

  // "http://127.0.0.1:<port>"
  std::string url() const;
  int port() const { return port_; }

  void reply(const std::string& path, Reply reply);
  std::vector<RecordedRequest> requests() const;
  std::size_t hits(const std::string& path) const;

 private:
  std::unique_ptr<httplib::Server> server_;
  std::thread thread_;
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  mutable std::mutex mutex_;
  std::map<std::string, Reply> replies_;
  std::vector<RecordedRequest> requests_;
};

}  // namespace kestovane::testing
