#include "loader_assets/loader_assets.hpp"

#include <optional>
#include <set>
#include <span>
#include <variant>

#include <fmt/format.h>

#include "game_storage/game_storage.hpp"
#include "http_client/http_client.hpp"
#include "loader_assets/gzip.hpp"
#include "loader_config/strict_json.hpp"
#include "loader_error/try.hpp"
#include "log/debug_form.hpp"
#include "log/log.hpp"
#include "platform/files.hpp"
#include "ui_events/download.hpp"

namespace kestovane {
namespace {

constexpr std::string_view log_target = "kestovane::loader_assets";
constexpr std::string_view current_os = "linux";
// The expected size of a body without Content-Length, for the percentage only.
constexpr std::uint64_t default_asset_size = 1'024'000;
// The first bytes of a FilePath that the server path "/assets/" stands for.
constexpr std::size_t local_prefix_length = 7;

std::expected<ResourceFile, std::string> decode_resource_file(const json::Value& value) {
  auto fields = TRY(json::record_fields(value, "ResourceFile", {"FilePath", "FileHash"}, true));
  std::string file_path = TRY(json::as_string_without_nul(*fields[0], "FilePath"));
  auto file_hash = static_cast<std::uint32_t>(TRY(json::as_unsigned(*fields[1], 0xFFFFFFFFu, "u32")));
  return ResourceFile{std::move(file_path), file_hash};
}

// A LoaderError of the versions list from a failed request or body.
LoaderError version_list_error(const std::string& address, HttpError error) {
  switch (error.kind) {
    case HttpError::Kind::Builder:
    case HttpError::Kind::Request:
    case HttpError::Kind::Status: {
      std::uint16_t status = error.status;  // 0 for a Builder or Request error
      return LoaderError::server_version_list_fetch(address, status, std::move(error));
    }
    case HttpError::Kind::Body:
    case HttpError::Kind::Decode: return LoaderError::version_list_decoding(address, std::move(error));
  }
  std::abort();
}

std::expected<std::vector<ResourceFile>, LoaderError> fetch_from(const std::string& url) {
  std::string address = url + "/versions";
  log::debug(log_target, "Fetching updates from: {}", display_text(url));

  auto client = http::Client::build(http::http_client());
  if (!client) return std::unexpected(version_list_error(address, std::move(client).error()));
  auto response = client->get_document(address, http::StatusCheck::FailOn4xx5xx);
  if (!response) return std::unexpected(version_list_error(address, std::move(response).error()));

  auto list = decode_version_list(response->body);
  if (!list) {
    return std::unexpected(
        version_list_error(address, HttpError{HttpError::Kind::Decode, address, 0, std::move(list).error()}));
  }
  return std::move(*list);
}

// Whether the per-file loop passes an entry over, with the reason logged. Links on an
// asset's way are the player's own layout and are followed wherever they lead.
bool passed_over(const std::filesystem::path& loader_directory, const ResourceFile& entry) {
  if (!keeps_path_limit(entry.file_path)) {
    log::error(log_target, "Skipping file outside the loader directory: {}", debug_text(entry.file_path));
    return true;
  }
  if (platform::is_too_long(loader_directory / entry.file_path)) {
    log::error(log_target, "Skipping file whose path is too long: {}", debug_text(entry.file_path));
    return true;
  }
  // The server path is what follows the first seven bytes, which must end a character.
  const std::string& path = entry.file_path;
  bool splits_character = path.size() > local_prefix_length && (path[local_prefix_length] & 0xC0) == 0x80;
  if (path.size() < local_prefix_length || splits_character) {
    log::error(log_target, "Skipping file whose server path cannot be formed: {}", debug_text(entry.file_path));
    return true;
  }
  return false;
}

struct DownloadError {
  std::variant<HttpError, IoError, std::string> cause;  // the string is the gzip decoder's

  std::string message() const {
    return std::visit(
        [](const auto& error) -> std::string {
          if constexpr (std::is_same_v<std::decay_t<decltype(error)>, std::string>) {
            return error;
          } else {
            return error.message();
          }
        },
        cause);
  }
};

// Writes a body to the asset's new file as it arrives, inflated unless the asset is stored
// as it travels, so that nothing of it is held beyond one chunk and one block. The file is
// made when the first byte is to be written, or at the end for empty content.
class BodyWriter {
 public:
  BodyWriter(const std::filesystem::path& loader_directory, const std::string& file_path, bool inflate)
      : loader_directory_(loader_directory), file_path_(file_path) {
    if (inflate) inflater_.emplace();
  }

  // False once the chunk could not be decoded or written; error() tells why.
  bool take(std::span<const char> chunk) {
    if (!inflater_) return write(chunk);
    inflater_->give(chunk);
    while (true) {
      auto block = inflater_->next_block();
      if (!block) {
        error_ = DownloadError{std::move(block).error()};
        return false;
      }
      if (block->empty()) return true;
      if (!write(*block)) return false;
    }
  }

  const std::optional<DownloadError>& error() const { return error_; }

  // At the end of the body: the new file takes the asset's name, if the body was whole.
  std::expected<void, DownloadError> finish() {
    if (inflater_ && !inflater_->finished()) {
      return std::unexpected(DownloadError{std::string("gzip: unexpected end of the gzip stream")});
    }
    if (!file_ && !start_file()) return std::unexpected(*error_);
    auto committed = file_->commit();
    if (!committed) return std::unexpected(DownloadError{IoError::from_error_code(committed.error())});
    return {};
  }

 private:
  // The old file stays as it is until the new one is committed.
  bool start_file() {
    auto file = start_asset_file(loader_directory_, file_path_);
    if (!file) {
      error_ = DownloadError{std::move(file).error()};
      return false;
    }
    file_.emplace(std::move(*file));
    return true;
  }

  bool write(std::span<const char> bytes) {
    if (!file_ && !start_file()) return false;
    auto written = file_->write(bytes);
    if (!written) error_ = DownloadError{IoError::from_error_code(written.error())};
    return written.has_value();
  }

  const std::filesystem::path& loader_directory_;
  const std::string& file_path_;
  std::optional<GzipInflater> inflater_;
  std::optional<platform::ReplacementFile> file_;
  std::optional<DownloadError> error_;
};

std::expected<void, DownloadError> download_asset(Shell& shell, const ResourceFile& entry, const std::string& url,
                                                  const std::filesystem::path& loader_directory, std::uint64_t n,
                                                  std::uint64_t total) {
  log::info(log_target, "Downloading file: {}", display_text(entry.file_path));
  std::string remote_path = entry.file_path.substr(local_prefix_length);
  std::string address = url + "/assets/" + remote_path;
  std::filesystem::path local_path = loader_directory / entry.file_path;
  log::debug(log_target, "Downloading file: {} from {} at {}", display_text(remote_path), display_text(address),
             debug_path(local_path));
  create_asset_directories(entry.file_path);

  auto client = http::Client::build(http::http_client());
  if (!client) return std::unexpected(DownloadError{std::move(client).error()});

  // A ".gz" file is stored as it came; anything else travels gzip-compressed.
  BodyWriter writer(loader_directory, entry.file_path, !entry.file_path.ends_with(".gz"));
  std::string status = fmt::format("Downloading assets {}/{}", n, total);
  auto body = stream_with_progress(
      shell, *client, address, http::StatusCheck::FailOn4xx5xx, status, default_asset_size,
      [&](std::span<const char> chunk) { return writer.take(chunk); }, {}, http::default_limits().asset_bytes);
  if (writer.error()) return std::unexpected(*writer.error());
  if (!body) return std::unexpected(DownloadError{std::move(body).error()});
  return writer.finish();
}

}  // namespace

std::expected<std::vector<ResourceFile>, std::string> decode_version_list(std::string_view body) {
  auto document = TRY(json::parse(body));
  return json::as_list(document.root(), decode_resource_file);
}

std::expected<std::vector<ResourceFile>, std::vector<LoaderError>> fetch_version_list(
    const std::vector<Server>& updater) {
  std::vector<LoaderError> errors;
  for (const Server& server : updater) {
    if (!server.url) {
      log::error(log_target, "Skipping server without url");
      continue;
    }
    auto list = fetch_from(*server.url);
    if (list) return filter_current_os(std::move(*list));
    log::error(log_target, "Failed to fetch asset version list: {}", list.error().message());
    errors.push_back(std::move(list).error());
  }
  return std::unexpected(std::move(errors));
}

std::vector<ResourceFile> filter_current_os(std::vector<ResourceFile> list) {
  std::vector<ResourceFile> kept;
  kept.reserve(list.size());
  for (ResourceFile& entry : list) {
    const std::string& path = entry.file_path;
    bool names_an_os = path.contains("windows") || path.contains("linux") || path.contains("macos");
    if (names_an_os && !path.contains(current_os)) {
      log::debug(log_target, "Skipping file: {} for current os: {}", display_text(path), current_os);
      continue;
    }
    kept.push_back(std::move(entry));
  }
  return kept;
}

void update_assets(Shell& shell, const LoaderConfiguration& config, const std::vector<ResourceFile>& kept,
                   const std::filesystem::path& loader_directory) {
  std::uint64_t n = 1;
  const std::uint64_t total = kept.size();
  std::set<std::filesystem::path> cleaned_folders;
  for (const ResourceFile& entry : kept) {
    if (passed_over(loader_directory, entry)) continue;
    // Once per folder: a folder may hold thousands of assets.
    auto [folder, first_in_folder] = cleaned_folders.insert((loader_directory / entry.file_path).parent_path());
    if (first_in_folder) remove_leftover_temporary_files(*folder);
    if (is_file_up_to_date(loader_directory, entry.file_path, entry.file_hash)) {
      log::info(log_target, "Skipping up-to-date file: {} - {}", display_text(entry.file_path), entry.file_hash);
      continue;
    }
    bool delivered = false;
    for (const Server& server : config.updater) {
      if (!server.url) {
        log::error(log_target, "Skipping server without url");
        continue;
      }
      auto attempt = download_asset(shell, entry, *server.url, loader_directory, n, total);
      if (attempt) {
        delivered = true;
        break;
      }
      log::error(log_target, "Error while attempting to download file: {}", display_text(attempt.error().message()));
    }
    if (!delivered) log::error(log_target, "Failed to download file: {}", display_text(entry.file_path));
    ++n;
  }
}

bool keeps_path_limit(std::string_view file_path) {
  // Both separators count, as they do where the versions list is written.
  if (file_path.starts_with('/') || file_path.starts_with('\\')) return false;
  bool has_drive = file_path.size() >= 2 && file_path[1] == ':' &&
                   ((file_path[0] >= 'A' && file_path[0] <= 'Z') || (file_path[0] >= 'a' && file_path[0] <= 'z'));
  if (has_drive) return false;
  std::size_t start = 0;
  while (start <= file_path.size()) {
    std::size_t end = file_path.find_first_of("/\\", start);
    if (end == std::string_view::npos) end = file_path.size();
    if (file_path.substr(start, end - start) == "..") return false;
    start = end + 1;
  }
  return true;
}

std::string debug_resource_list(const std::vector<ResourceFile>& list) {
  return debug_list(list, [](const ResourceFile& entry) {
    return fmt::format("ResourceFile {{ file_path: {}, file_hash: {} }}", debug_text(entry.file_path),
                       entry.file_hash);
  });
}

}  // namespace kestovane
