#include "ui_events/download.hpp"

#include "ui_events/ui_events.hpp"

namespace kestovane {

std::expected<std::string, HttpError> download_with_progress(Shell& shell, const http::Client& client,
                                                             std::string_view url, http::StatusCheck check,
                                                             std::string_view status, std::uint64_t default_size,
                                                             const ExpectedSizeHook& on_size) {
  std::uint64_t expected_size = default_size;
  std::uint64_t received = 0;
  std::string body;
  auto head = client.get(
      url, check,
      [&](const http::ResponseHead& head) {
        expected_size = head.content_length.value_or(default_size);
        if (on_size) on_size(expected_size);
      },
      [&](std::span<const char> chunk) {
        received += chunk.size();
        body.append(chunk.data(), chunk.size());
        emit_progress(shell, status, download_percentage(received, expected_size));
      });
  if (!head) return std::unexpected(std::move(head).error());
  return body;
}

}  // namespace kestovane
