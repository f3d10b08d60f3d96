/*
 * Downloads an HTTP body while sending percentage progress to the shell under a given status.
 * stream_with_progress hands each chunk to the caller's sink and reports progress after it.
 * download_with_progress builds on it to gather the whole body into a string or a byte vector. The
 * expected size is the response's Content-Length, or default_size when the response gives none.
 */
#include "ui_events/download.hpp"

#include "ui_events/ui_events.hpp"

namespace kestovane {

std::expected<void, HttpError> stream_with_progress(Shell& shell, const http::Client& client, std::string_view url,
                                                    http::StatusCheck check, std::string_view status,
                                                    std::uint64_t default_size, const BodySink& sink,
                                                    const ExpectedSizeHook& on_size,
                                                    std::optional<std::uint64_t> max_body_bytes) {
  std::uint64_t expected_size = default_size;
  std::uint64_t received = 0;
  auto head = client.get(
      url, check,
      [&](const http::ResponseHead& head) {
        // on_size is called once the head is in, before any chunk, with the size that progress
        // will be measured against.
        expected_size = head.content_length.value_or(default_size);
        if (on_size) on_size(expected_size);
      },
      [&](std::span<const char> chunk) {
        received += chunk.size();
        // The sink's answer is handed back to client.get, and progress is still emitted for that
        // chunk whatever the answer.
        bool taken = sink(chunk);
        emit_progress(shell, status, download_percentage(received, expected_size));
        return taken;
      },
      max_body_bytes);
  if (!head) return std::unexpected(std::move(head).error());
  return {};
}

template <typename Bytes>
std::expected<Bytes, HttpError> download_with_progress(Shell& shell, const http::Client& client, std::string_view url,
                                                       http::StatusCheck check, std::string_view status,
                                                       std::uint64_t default_size, const ExpectedSizeHook& on_size,
                                                       std::optional<std::uint64_t> max_body_bytes) {
  Bytes body;
  auto collect = [&](std::span<const char> chunk) {
    body.insert(body.end(), chunk.begin(), chunk.end());
    return true;
  };
  auto received = stream_with_progress(shell, client, url, check, status, default_size, collect, on_size, max_body_bytes);
  if (!received) return std::unexpected(std::move(received).error());
  return body;
}

// These explicit instantiations let code in other files use the template for the two body types
// while its definition stays here.
template std::expected<std::string, HttpError> download_with_progress<std::string>(
    Shell&, const http::Client&, std::string_view, http::StatusCheck, std::string_view, std::uint64_t,
    const ExpectedSizeHook&, std::optional<std::uint64_t>);
template std::expected<std::vector<std::uint8_t>, HttpError> download_with_progress<std::vector<std::uint8_t>>(
    Shell&, const http::Client&, std::string_view, http::StatusCheck, std::string_view, std::uint64_t,
    const ExpectedSizeHook&, std::optional<std::uint64_t>);

}  // namespace kestovane
