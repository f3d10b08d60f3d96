/*
 * Runs HTTP GET requests through libcurl's easy interface. Client::build checks the configured
 * headers once. Each get or get_document then goes through perform, which makes a fresh handle and
 * header list and a Transfer that the header, body and progress callbacks share through their user
 * pointers. The callbacks record the final response head, apply the status check, the body cap and
 * the stall watch, and end the transfer by returning 0 or 1. After curl_easy_perform, the flags
 * they left in the Transfer choose the HttpError kind.
 */
#include "http_client/http_client.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <new>
#include <stdexcept>

#include <fmt/format.h>

#include "build_settings.hpp"

namespace kestovane::http {
namespace {

// Guards the defaults, which any thread may set or read. http_client copies them into each
// configuration, so a later change leaves clients already built alone.
std::mutex limits_mutex;
Limits limits_for_new_configs;

void initialize_curl_once() {
  static std::once_flag once;
  // curl_global_init must run before any handle exists. call_once holds even when several threads
  // build clients at once. A failure aborts, since no transfer could work without it.
  std::call_once(once, [] {
    if (curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) std::abort();
  });
}

bool is_header_text(std::string_view text) {
  // A CR, LF or NUL in a name or value would end the header line early or start a line of its own.
  return std::none_of(text.begin(), text.end(), [](char c) { return c == '\r' || c == '\n' || c == '\0'; });
}

bool starts_with_ignoring_case(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  // Only the text is lowered, so each prefix must be written in lower case: "Content-Length:"
  // matches "content-length:".
  return std::equal(prefix.begin(), prefix.end(), text.begin(),
                    [](char expected, char actual) { return std::tolower(static_cast<unsigned char>(actual)) == expected; });
}

std::string_view trimmed(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  // Header lines arrive with their CRLF, so trimming the end also drops CR and LF, and the blank
  // line that ends a block trims to empty.
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r' || text.back() == '\n')) {
    text.remove_suffix(1);
  }
  return text;
}

// State of one transfer, shared with libcurl's callbacks.
struct Transfer {
  CURL* handle = nullptr;
  StatusCheck check = StatusCheck::None;
  const HeadHandler* on_head = nullptr;
  const ChunkHandler* on_chunk = nullptr;

  // Of the header block being received.
  std::optional<std::uint64_t> content_length;
  bool location_seen = false;

  std::optional<ResponseHead> final_head;
  bool stopped_on_status = false;

  std::optional<std::uint64_t> max_body_bytes;
  std::uint64_t body_bytes = 0;
  // Why the transfer was ended from a callback, when it was.
  std::optional<std::string> refusal;

  std::chrono::milliseconds stall_timeout{0};
  // Starts below any real count, so the first progress call counts as progress and restarts the
  // stall clock.
  curl_off_t bytes_seen = -1;
  std::chrono::steady_clock::time_point last_progress = std::chrono::steady_clock::now();
  bool stalled = false;
};

// Runs a handler of the caller. A body too large for memory ends the transfer as a body
// error; the exception must not unwind through libcurl.
template <typename Call>
bool survives(Transfer& transfer, const Call& call) {
  try {
    call();
    return true;
  } catch (const std::bad_alloc&) {
    transfer.refusal = "out of memory";
  } catch (const std::length_error&) {
    transfer.refusal = "out of memory";
  }
  return false;
}

// Called for each header line; an empty line ends a block. The final block is the first
// that is neither informational nor a redirect that libcurl is about to follow.
std::size_t on_header_line(char* data, std::size_t size, std::size_t count, void* user) {
  auto& transfer = *static_cast<Transfer*>(user);
  std::size_t length = size * count;
  std::string_view line(data, length);

  if (starts_with_ignoring_case(line, "http/")) {
    // A status line starts a new block, so the values of an earlier interim or redirect response
    // are forgotten.
    transfer.content_length.reset();
    transfer.location_seen = false;
    return length;
  }
  if (starts_with_ignoring_case(line, "content-length:")) {
    // 15 is the length of "content-length:". A value that is not wholly digits, such as "12 34" or
    // "-1", leaves the length unknown.
    std::string_view value = trimmed(line.substr(15));
    std::uint64_t parsed = 0;
    auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), parsed);
    if (error == std::errc() && end == value.data() + value.size()) transfer.content_length = parsed;
    return length;
  }
  if (starts_with_ignoring_case(line, "location:")) {
    // 9 is the length of "location:". An empty Location does not count, so such a 3xx response is
    // taken as final.
    transfer.location_seen = !trimmed(line.substr(9)).empty();
    return length;
  }
  if (!trimmed(line).empty()) return length;

  long status = 0;
  curl_easy_getinfo(transfer.handle, CURLINFO_RESPONSE_CODE, &status);
  // Example: a 100 block and then a 302 with a Location are skipped, and the 200 after the
  // redirect becomes the final head. A 302 without a Location would be final itself. Once a final
  // head is set, later blank lines leave it alone.
  bool informational = status < 200;
  bool followed_redirect = status >= 300 && status < 400 && transfer.location_seen;
  if (informational || followed_redirect || transfer.final_head) return length;

  transfer.final_head = ResponseHead{static_cast<std::uint16_t>(status), transfer.content_length};
  if (transfer.check == StatusCheck::FailOn4xx5xx && status >= 400 && status <= 599) {
    transfer.stopped_on_status = true;
    return 0;  // ends the transfer before any body byte is read
  }
  // An empty HeadHandler, as get_document passes, is skipped. A handler that runs out of memory
  // ends the transfer.
  if (*transfer.on_head && !survives(transfer, [&] { (*transfer.on_head)(*transfer.final_head); })) return 0;
  // A body announced as larger than the cap is refused before any byte arrives. A body without a
  // length is bounded in on_body_bytes instead.
  if (transfer.max_body_bytes && transfer.content_length && *transfer.content_length > *transfer.max_body_bytes) {
    transfer.refusal = fmt::format("the announced body of {} bytes is larger than the {} bytes allowed",
                                   *transfer.content_length, *transfer.max_body_bytes);
    return 0;
  }
  return length;
}

std::size_t on_body_bytes(char* data, std::size_t size, std::size_t count, void* user) {
  auto& transfer = *static_cast<Transfer*>(user);
  std::size_t length = size * count;
  // Comparing against the room left avoids overflow, and body_bytes never exceeds the cap. With a
  // cap of 100 and 90 bytes taken, a chunk of 20 is refused, since 20 > 10.
  if (transfer.max_body_bytes && length > *transfer.max_body_bytes - transfer.body_bytes) {
    transfer.refusal = fmt::format("the body is larger than the {} bytes allowed", *transfer.max_body_bytes);
    return 0;
  }
  transfer.body_bytes += length;
  if (!*transfer.on_chunk) return length;
  bool taken = false;
  if (!survives(transfer, [&] { taken = (*transfer.on_chunk)(std::span<const char>(data, length)); })) return 0;
  if (!taken) transfer.refusal = "the receiver refused the body";
  return taken ? length : 0;
}

// libcurl's own low-speed check (the rule for a crawling transfer, below) averages over
// several seconds, so a transfer that stops after a burst would run on well past the stall
// time; this watches for the last byte instead.
int on_progress(void* user, curl_off_t, curl_off_t downloaded, curl_off_t, curl_off_t) {
  auto& transfer = *static_cast<Transfer*>(user);
  auto now = std::chrono::steady_clock::now();
  // Only the received count is watched, so time spent connecting also counts toward the stall once
  // this callback has run.
  if (downloaded != transfer.bytes_seen) {
    transfer.bytes_seen = downloaded;
    transfer.last_progress = now;
    return 0;
  }
  if (now - transfer.last_progress < transfer.stall_timeout) return 0;
  transfer.stalled = true;
  // A non-zero return makes libcurl abort the transfer; the stalled flag lets failure_detail name
  // the reason.
  return 1;
}

// libcurl takes the rule as whole bytes a second over whole seconds.
void set_low_speed_rule(CURL* curl, const Limits& limits) {
  auto window = static_cast<std::uint64_t>(limits.low_speed_window.count());
  if (window == 0 || limits.low_speed_bytes == 0) return;
  // Example: 1024 bytes per 60 s gives 1024/60 = 17 bytes a second over 60 s, and a rate that
  // divides to 0 is raised to 1. A zero window or byte count leaves the rule off.
  std::uint64_t per_second = std::max<std::uint64_t>(1, limits.low_speed_bytes / window);
  curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, static_cast<long>(per_second));
  curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, static_cast<long>(window));
}

// Why a transfer failed: our own reason when a callback ended it, else libcurl's text.
std::string failure_detail(const Transfer& transfer, CURLcode result, const char* error_text) {
  // Checked first, because a transfer ended from a callback carries only libcurl's generic error,
  // which would hide the real reason.
  if (transfer.refusal) return *transfer.refusal;
  if (transfer.stalled) return fmt::format("no data received for {} ms", transfer.stall_timeout.count());
  if (error_text[0] != '\0') return error_text;
  return curl_easy_strerror(result);
}

struct CurlHandleDeleter {
  void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
struct HeaderListDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

HttpError make_error(HttpError::Kind kind, std::string_view url, std::string detail, std::uint16_t status = 0) {
  return HttpError{kind, without_query(url), status, std::move(detail)};
}

}  // namespace

void set_default_limits(Limits limits) {
  std::lock_guard lock(limits_mutex);
  limits_for_new_configs = limits;
}

Limits default_limits() {
  std::lock_guard lock(limits_mutex);
  return limits_for_new_configs;
}

ClientConfig http_client() {
  return ClientConfig{{{"User-Agent", std::string(build_settings::user_agent)}}, default_limits()};
}

std::expected<Client, HttpError> Client::build(ClientConfig config) {
  initialize_curl_once();
  for (const auto& [name, value] : config.headers) {
    // A colon in the name would split it into a different name and value on the wire. No address
    // is involved yet, so the error gets an empty one.
    if (name.empty() || !is_header_text(name) || name.find(':') != std::string::npos || !is_header_text(value)) {
      return std::unexpected(make_error(HttpError::Kind::Builder, "", "invalid header " + name));
    }
  }
  return Client(std::move(config));
}

std::expected<ResponseHead, HttpError> Client::get(std::string_view url, StatusCheck check,
                                                   const HeadHandler& on_head, const ChunkHandler& on_chunk,
                                                   std::optional<std::uint64_t> max_body_bytes,
                                                   std::optional<std::chrono::milliseconds> deadline) const {
  return perform(url, check, on_head, on_chunk, {max_body_bytes, deadline});
}

std::expected<ResponseHead, HttpError> Client::perform(std::string_view url, StatusCheck check,
                                                       const HeadHandler& on_head, const ChunkHandler& on_chunk,
                                                       BodyRules rules) const {
  // A fresh handle per request means that nothing set on one request carries over to the next.
  std::unique_ptr<CURL, CurlHandleDeleter> handle(curl_easy_init());
  if (!handle) return std::unexpected(make_error(HttpError::Kind::Builder, url, "cannot create a transfer"));

  std::unique_ptr<curl_slist, HeaderListDeleter> headers;
  for (const auto& [name, value] : config_.headers) {
    std::string line = name + ": " + value;
    curl_slist* extended = curl_slist_append(headers.get(), line.c_str());
    if (extended == nullptr) std::abort();
    // curl_slist_append returns the list's head, which can be the pointer already held. Releasing
    // first keeps reset from freeing the list that extended still uses. An allocation failure
    // aborts.
    headers.release();
    headers.reset(extended);
  }

  Transfer transfer;
  transfer.handle = handle.get();
  transfer.check = check;
  transfer.on_head = &on_head;
  transfer.on_chunk = &on_chunk;
  transfer.max_body_bytes = rules.max_bytes;

  // libcurl writes its message here on failure. Like the header list, this buffer must outlive
  // curl_easy_perform, and both locals do.
  char error_text[CURL_ERROR_SIZE] = {};
  std::string url_text(url);
  CURL* curl = handle.get();
  curl_easy_setopt(curl, CURLOPT_URL, url_text.c_str());
  curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers.get());
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(curl, CURLOPT_MAXREDIRS, 10L);
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
  // Keeps libcurl from using signals for its time-outs, which would reach other threads of the
  // process.
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(config_.limits.connect_timeout.count()));
  transfer.stall_timeout = config_.limits.stall_timeout;
  // libcurl calls the progress callback only when progress is switched on.
  curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, on_progress);
  curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &transfer);
  set_low_speed_rule(curl, config_.limits);
  if (rules.deadline) curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(rules.deadline->count()));
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, error_text);
  curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, on_header_line);
  curl_easy_setopt(curl, CURLOPT_HEADERDATA, &transfer);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, on_body_bytes);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &transfer);

  CURLcode result = curl_easy_perform(curl);
  // Tested before the result code, because the header callback's 0 shows up as a libcurl write
  // error. final_head is always set whenever this flag is.
  if (transfer.stopped_on_status) {
    return std::unexpected(make_error(HttpError::Kind::Status, url, "", transfer.final_head->status));
  }
  if (result != CURLE_OK) {
    // A failure after the final head is a Body error; a failure before it is a Request error.
    auto kind = transfer.final_head ? HttpError::Kind::Body : HttpError::Kind::Request;
    return std::unexpected(make_error(kind, url, failure_detail(transfer, result, error_text)));
  }
  if (!transfer.final_head) {
    return std::unexpected(make_error(HttpError::Kind::Request, url, "no response head"));
  }
  return *transfer.final_head;
}

std::expected<Response, HttpError> Client::get_document(std::string_view url, StatusCheck check) const {
  Response response;
  // append can throw bad_alloc or length_error, which survives turns into a Body error.
  auto keep = [&](std::span<const char> chunk) {
    response.body.append(chunk.data(), chunk.size());
    return true;
  };
  auto head = perform(url, check, {}, keep, {config_.limits.document_bytes, config_.limits.document_deadline});
  if (!head) return std::unexpected(std::move(head).error());
  response.head = *head;
  return response;
}

std::string without_query(std::string_view url) {
  std::size_t end = url.find_first_of("?#");
  return std::string(url.substr(0, end));
}

}  // namespace kestovane::http
