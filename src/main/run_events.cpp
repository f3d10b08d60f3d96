/*
 * Turns the shell's run events into log lines. For download progress it also keeps a running byte
 * count in the shared state and sends `update-progress` to every page. on_run_event dispatches on
 * the event's alternative at compile time. The static_assert makes any alternative left unhandled,
 * other than OtherRunEvent, a build error.
 */
#include "main/run_events.hpp"

#include <mutex>
#include <type_traits>

#include "log/debug_form.hpp"
#include "log/log.hpp"
#include "ui_events/ui_events.hpp"

namespace kestovane {
namespace {

constexpr std::string_view log_target = "kestovane";

void on_download_progress(Shell& shell, SharedLoaderState& shared, const UpdateDownloadProgress& event) {
  // Without a length there is nothing to relate the bytes to.
  if (!event.content_length) return;
  std::uint64_t content_length = *event.content_length;

  // The count is never reset, so a second download goes on from the first one's total.
  std::uint32_t percentage = 0;
  {
    std::lock_guard lock(shared.mutex);
    shared.state.update_downloaded += event.chunk_length;
    // Computed under the lock from the running total and this event's content length.
    percentage = download_percentage(shared.state.update_downloaded, content_length);
  }

  // Logs only at 10, 20, …: a percentage that jumps past a multiple of ten logs nothing for it,
  // and one that repeats across chunks logs again.
  if (percentage != 0 && percentage % 10 == 0) {
    log::info(log_target, "Update Progress: {} - of {}", percentage, content_length);
  }

  // Sent for every chunk, whatever the percentage. A failed send only warns.
  auto delivered = shell.emit_to_all("update-progress", update_progress_payload(percentage));
  if (!delivered) log::warn(log_target, "Error updating loader status: {}", delivered.error());
}

}  // namespace

nlohmann::json update_progress_payload(std::uint32_t progress) { return nlohmann::json{{"progress", progress}}; }

void on_run_event(Shell& shell, SharedLoaderState& state, const RunEvent& event) {
  std::visit(
      [&](const auto& kind) {
        using Kind = std::decay_t<decltype(kind)>;
        if constexpr (std::is_same_v<Kind, UpdateAvailable>) {
          // The version and error texts come from outside, so display_text keeps control
          // characters from breaking the log line.
          log::info(log_target, "A new update is avaialble: {}", display_text(kind.version));
        } else if constexpr (std::is_same_v<Kind, UpdatePending>) {
          log::info(log_target, "A new update is pending!");
        } else if constexpr (std::is_same_v<Kind, UpdateDownloadProgress>) {
          on_download_progress(shell, state, kind);
        } else if constexpr (std::is_same_v<Kind, UpdateDownloaded>) {
          log::info(log_target, "The update has been downloaded!");
        } else if constexpr (std::is_same_v<Kind, AppUpdated>) {
          log::info(log_target, "The app has been updated, may restart now.");
        } else if constexpr (std::is_same_v<Kind, AlreadyUpToDate>) {
          log::info(log_target, "Application is up to date.");
        } else if constexpr (std::is_same_v<Kind, UpdateError>) {
          log::error(log_target, "Error updating application: {}", display_text(kind.error));
        } else {
          // OtherRunEvent is ignored.
          static_assert(std::is_same_v<Kind, OtherRunEvent>);
        }
      },
      event);
}

}  // namespace kestovane
