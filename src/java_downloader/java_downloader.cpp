#include "java_downloader/java_downloader.hpp"

#include <cstdio>
#include <string>

#include <fmt/format.h>

#include "archive_unpack/archive_unpack.hpp"
#include "game_storage/game_storage.hpp"
#include "http_client/http_client.hpp"
#include "loader_error/try.hpp"
#include "log/debug_form.hpp"
#include "ui_events/download.hpp"
#include "ui_events/ui_events.hpp"

namespace kestovane {
namespace {

// The expected size when the server announces none; only the percentage uses it.
constexpr std::uint64_t default_archive_size = 61'440'000;

std::expected<std::filesystem::path, LoaderError> ensure_runtime_folder(Shell& shell) {
  auto folder = runtime_directory();
  if (!folder) {
    emit_progress(shell, "Runtime error: Could not create directory...", 0);
    return std::unexpected(
        LoaderError::directory_creation("", IoError::custom("the loader directory cannot be resolved")));
  }
  std::error_code error;
  if (std::filesystem::is_directory(*folder, error)) return *folder;
  std::filesystem::create_directories(*folder, error);
  if (!error && std::filesystem::is_directory(*folder, error)) return *folder;
  emit_progress(shell, "Runtime error: Could not create directory...", 0);
  if (!error) error = std::make_error_code(std::errc::not_a_directory);
  return std::unexpected(LoaderError::directory_creation(lossy_utf8(folder->native()), IoError::from_error_code(error)));
}

// A plain line, not a log record: it is printed whatever the log level.
void print_archive_size(std::uint64_t size) {
  std::string line = fmt::format("Downloading java archive, size: {}\n", size);
  std::fputs(line.c_str(), stdout);
  std::fflush(stdout);
}

std::expected<std::string, LoaderError> download_archive(Shell& shell, std::string_view url) {
  auto client = http::Client::build(http::http_client());
  if (!client) return std::unexpected(LoaderError::runtime_download(std::string(url), client.error()));

  auto archive = download_with_progress(shell, *client, url, http::StatusCheck::None, "Downloading runtime...",
                                        default_archive_size, print_archive_size,
                                        http::default_limits().runtime_archive_bytes);
  if (!archive) return std::unexpected(LoaderError::runtime_download(std::string(url), archive.error()));
  return std::move(*archive);
}

}  // namespace

std::expected<std::filesystem::path, LoaderError> download_runtime(Shell& shell, std::string_view url) {
  std::filesystem::path folder = TRY(ensure_runtime_folder(shell));
  std::string archive = TRY(download_archive(shell, url));

  emit_progress(shell, "Extracting runtime...", 0);
  auto unpacked = unpack_archive(archive, folder, ArchiveFormat::TarGz);
  if (!unpacked) {
    emit_progress(shell, "Runtime error: Could not extract...", 0);
    return std::unexpected(LoaderError::runtime_extract("Error extracting runtime", unpacked.error()));
  }
  return folder;
}

}  // namespace kestovane
