/*
 * Builds the replies and lowered client limits that tests use against servers that try to hang or
 * flood a download. ScopedLimits installs hostile_limits() as the client defaults for its
 * lifetime, and the Reply builders stack: endless_after and endless_empty_gzip start from
 * endless_body, which is sized_body with the largest 64-bit length, unannounced.
 */
#include "support/hostile_server.hpp"

#include <limits>

namespace kestovane::testing {

http::Limits hostile_limits() {
  http::Limits limits;
  limits.connect_timeout = std::chrono::seconds(5);
  limits.stall_timeout = std::chrono::seconds(1);
  limits.low_speed_bytes = 1024;
  limits.low_speed_window = std::chrono::seconds(2);
  limits.document_deadline = std::chrono::seconds(1);
  limits.document_bytes = hostile_cap;
  limits.runtime_archive_bytes = hostile_cap;
  limits.game_pack_bytes = hostile_cap;
  limits.update_package_bytes = hostile_cap;
  limits.asset_bytes = hostile_cap;
  return limits;
}

ScopedLimits::ScopedLimits(const http::Limits& limits) { http::set_default_limits(limits); }

// Resets to a default-constructed Limits, not to what was set before, so nested ScopedLimits do
// not bring back the outer one's limits.
ScopedLimits::~ScopedLimits() { http::set_default_limits({}); }

Reply drip(std::size_t length, std::chrono::milliseconds every) {
  Reply reply;
  reply.filler = length;
  reply.piece_size = 1;
  reply.piece_delay = every;
  return reply;
}

Reply sized_body(std::uint64_t length, bool announced) {
  Reply reply;
  reply.filler = length;
  reply.announce_length = announced;
  return reply;
}

Reply endless_body() { return sized_body(std::numeric_limits<std::uint64_t>::max(), false); }

Reply endless_steady_body() {
  Reply reply = endless_body();
  reply.piece_size = 16 * 1024;
  // 16,384 bytes every 25 ms is 655,360 bytes a second, so reaching the 1,048,576-byte hostile_cap
  // would take about 1.6 s and the 1 s document deadline comes first.
  reply.piece_delay = std::chrono::milliseconds(25);
  return reply;
}

Reply endless_after(std::string start) {
  Reply reply = endless_body();
  reply.body = std::move(start);
  return reply;
}

Reply endless_empty_gzip() {
  // Magic, deflate, no flags, no time, no extra flags, unknown system.
  Reply reply = endless_after(std::string("\x1f\x8b\x08\x00\x00\x00\x00\x00\x00\xff", 10));
  // A stored block that is not the last, of length 0 (and its complement 0xFFFF).
  const std::string empty_block("\x00\x00\x00\xff\xff", 5);
  for (int i = 0; i < 13107; ++i) reply.filler_block += empty_block;
  return reply;
}

std::vector<HostileReply> hostile_replies() {
  return {
      {"drip", drip()},
      {"endless body", endless_body()},
      {"endless steady body", endless_steady_body()},
      {"one byte over the cap, streamed", sized_body(hostile_cap + 1, false)},
      {"one byte over the cap, announced", sized_body(hostile_cap + 1, true)},
      {"over 2 GiB announced", sized_body(std::uint64_t{1} << 31, true)},
  };
}

}  // namespace kestovane::testing
