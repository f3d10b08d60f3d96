#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "http_client/http_client.hpp"
#include "support/fake_http_server.hpp"

// Replies of servers that try to hang the launcher or to exhaust its memory, and the
// lowered limits under which each of them ends in about a second.
namespace kestovane::testing {

// The cap on every body under hostile_limits().
inline constexpr std::uint64_t hostile_cap = 1 << 20;

// Stall after 1 s without a byte, low speed under 1,024 bytes a second for 2 s (libcurl
// updates its speed once a second, so a 1 s window could fail a transfer still starting),
// document deadline 1 s, every body capped at hostile_cap.
http::Limits hostile_limits();

// Sets `limits` as the defaults of new clients while it lives, then restores the built-in ones.
// A limit is shortened only in the tests of that limit: a sanitizer build on a busy machine
// can hold a body back for seconds, and any other test would meet the shortened limit.
class ScopedLimits {
 public:
  explicit ScopedLimits(const http::Limits& limits = hostile_limits());
  ~ScopedLimits();
  ScopedLimits(const ScopedLimits&) = delete;
  ScopedLimits& operator=(const ScopedLimits&) = delete;
};

// Announces `length` bytes, then sends one every `every`: never silent long enough to stall.
Reply drip(std::size_t length = 64, std::chrono::milliseconds every = std::chrono::milliseconds(200));
// `length` bytes of filler, as fast as the client takes them; chunked unless `announced`.
Reply sized_body(std::uint64_t length, bool announced);
// A chunked body without end, as fast as the client takes it.
Reply endless_body();
// A chunked body without end that keeps far above the low-speed rule: 16 KiB every 25 ms,
// so that a document meets its deadline before the cap.
Reply endless_steady_body();
// `start`, then filler without end, chunked, as fast as the client takes it.
Reply endless_after(std::string start);
// A gzip header, then empty stored blocks without end: a stream that never ends and never
// inflates to a single byte.
Reply endless_empty_gzip();

// One way a server can try to hang or flood a download, by name, for tables of cases.
struct HostileReply {
  std::string name;
  Reply reply;
};
// A drip, an endless body (fast and steady), a body one byte over the cap (streamed and
// announced), and one that announces more than 2 GiB.
std::vector<HostileReply> hostile_replies();

}  // namespace kestovane::testing
