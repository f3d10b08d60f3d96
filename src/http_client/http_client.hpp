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
// and https (also on redirects), at most 10 redirects, TLS verification on, and time-outs
// for a connection that does not open and for a transfer that stalls.
namespace kestovane::http {

struct Limits {
  std::chrono::milliseconds connect_timeout{std::chrono::seconds(30)};
  // A transfer that receives no byte for this long fails.
  std::chrono::milliseconds stall_timeout{std::chrono::seconds(30)};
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
using ChunkHandler = std::function<void(std::span<const char> chunk)>;

class Client {
 public:
  // Checks the configuration; a header that cannot be sent is a Builder error.
  static std::expected<Client, HttpError> build(ClientConfig config);

  // A GET whose final response head reaches `on_head` once, and then each body chunk
  // `on_chunk`, in order. Errors: Request when no head arrived, Status by `check`,
  // Body when the body broke off or stalled.
  std::expected<ResponseHead, HttpError> get(std::string_view url, StatusCheck check, const HeadHandler& on_head,
                                             const ChunkHandler& on_chunk) const;

  // A GET whose whole body is collected.
  std::expected<Response, HttpError> get_all(std::string_view url, StatusCheck check) const;

 private:
  explicit Client(ClientConfig config) : config_(std::move(config)) {}
  ClientConfig config_;
};

// The address without its query and fragment, for error texts and log lines.
std::string without_query(std::string_view url);

}  // namespace kestovane::http
