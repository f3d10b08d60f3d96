#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>

// The window shell's run events as the core's run-event callback receives them: the
// self-updater's seven kinds, and a catch-all for the shell's other events.
namespace kestovane {

struct UpdateAvailable {
  std::string version;
  std::optional<std::string> date;  // the release date in RFC 3339 form
  std::string body;                 // the release notes
};

// The download is about to start.
struct UpdatePending {};

struct UpdateDownloadProgress {
  std::uint64_t chunk_length = 0;
  std::optional<std::uint64_t> content_length;  // absent when the server announced none
};

struct UpdateDownloaded {};

struct AppUpdated {};

struct AlreadyUpToDate {};

struct UpdateError {
  std::string error;
};

// Any run event that is not the self-updater's (window events, exit requests, ...).
struct OtherRunEvent {
  std::string name;
};

using RunEvent = std::variant<UpdateAvailable, UpdatePending, UpdateDownloadProgress, UpdateDownloaded, AppUpdated,
                              AlreadyUpToDate, UpdateError, OtherRunEvent>;

}  // namespace kestovane
