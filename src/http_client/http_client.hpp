#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "loader_error/causes.hpp"

// The one HTTP client of the core: libcurl, a fresh handle for every request, only http
// and https (also on redirects), at most 10 redirects, TLS verification on, time-outs for a
// connection that does not open and for a transfer that stalls or crawls, and caps on
// bodies (those held in memory, and asset files written as they arrive).
namespace kestovane::http {

struct Limits {
  std::chrono::milliseconds connect_timeout{std::chrono::seconds(30)};
  // A transfer that receives no byte for this long fails.
  std::chrono::milliseconds stall_timeout{std::chrono::seconds(30)};
  // A transfer that stays slower than `low_speed_bytes` per `low_speed_window` for a whole
  // window fails, however regularly its bytes trickle in. libcurl measures the speed as the
  // average of the last few seconds, in whole bytes a second.
  std::uint64_t low_speed_bytes = 1024;
  std::chrono::seconds low_speed_window{60};

  // A small document (configuration, versions list, update manifest) must arrive whole
  // within the deadline and be no larger than the cap.
  std::chrono::milliseconds document_deadline{std::chrono::minutes(2)};
  std::uint64_t document_bytes = std::uint64_t{64} << 20;
  // The downloads that are held in memory whole.
  std::uint64_t runtime_archive_bytes = std::uint64_t{512} << 20;
  std::uint64_t game_pack_bytes = 2'147'483'647;  // the longest Java byte array
  std::uint64_t update_package_bytes = std::uint64_t{256} << 20;
  // An asset file's body as received: it is written as it arrives, so this bounds what a
  // body without end, or a gzip stream that never ends, can take in disk and time.
  std::uint64_t asset_bytes = 2'147'483'647;
  // An update package must arrive whole within this: a server that drips just above the
  // low-speed rule would otherwise keep the download going for months.
  std::chrono::milliseconds update_package_deadline{std::chrono::minutes(30)};
};

// The limits that http_client() puts into new configurations. Tests shorten them.
void set_default_limits(Limits limits);
Limits default_limits();

struct ClientConfig {
  std::vector<std::pair<std::string, std::string>> headers;  // sent with every request
  Limits limits;
};

// A new client configuration whose only header is the fixed User-Agent.
ClientConfig http_client();

struct ResponseHead {
  std::uint16_t status = 0;
  std::optional<std::uint64_t> content_length;
};

struct Response {
  ResponseHead head;
  std::string body;
};

enum class StatusCheck {
  FailOn4xx5xx,  // a final status from 400 to 599 is an HttpError of kind Status
  None,          // every status passes, its body is read like any other
};

using HeadHandler = std::function<void(const ResponseHead&)>;
// Takes one body chunk; false ends the transfer with a Body error, and so does running out
// of memory in a handler (std::bad_alloc).
using ChunkHandler = std::function<bool(std::span<const char> chunk)>;

class Client {
 public:
  // Checks the configuration; a header that cannot be sent is a Builder error.
  static std::expected<Client, HttpError> build(ClientConfig config);

  // A GET whose final response head reaches `on_head` once, and then each body chunk
  // `on_chunk`, in order. Errors: Request when no head arrived, Status by `check`, Body when
  // the body broke off, stalled, crawled, ran out of memory, was announced or grew past
  // `max_body_bytes`, or `on_chunk` refused a chunk; and when the whole exchange took longer
  // than `deadline`.
  std::expected<ResponseHead, HttpError> get(std::string_view url, StatusCheck check, const HeadHandler& on_head,
                                             const ChunkHandler& on_chunk,
                                             std::optional<std::uint64_t> max_body_bytes = std::nullopt,
                                             std::optional<std::chrono::milliseconds> deadline = std::nullopt) const;

  // A GET of a small document, whose whole body is collected within the document deadline
  // and size of the client's limits.
  std::expected<Response, HttpError> get_document(std::string_view url, StatusCheck check) const;

 private:
  struct BodyRules {
    std::optional<std::uint64_t> max_bytes;
    std::optional<std::chrono::milliseconds> deadline;  // of the whole exchange
  };

  explicit Client(ClientConfig config) : config_(std::move(config)) {}
  std::expected<ResponseHead, HttpError> perform(std::string_view url, StatusCheck check, const HeadHandler& on_head,
                                                 const ChunkHandler& on_chunk, BodyRules rules) const;
  ClientConfig config_;
};

// The address without its query and fragment, for error texts and log lines.
std::string without_query(std::string_view url);

}  // namespace kestovane::http
