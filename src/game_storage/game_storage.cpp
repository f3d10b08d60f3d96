#include "game_storage/game_storage.hpp"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <vector>

#include "game_storage/crc32c.hpp"
#include "log/debug_form.hpp"
#include "log/log.hpp"
#include "platform/known_folders.hpp"

namespace kestovane {
namespace {

constexpr std::string_view log_target = "kestovane::game_storage";

bool ensure_directory(const std::filesystem::path& path) {
  std::error_code error;
  if (std::filesystem::is_directory(path, error)) return true;
  std::filesystem::create_directories(path, error);
  return std::filesystem::is_directory(path, error);  // also true when another process made it meanwhile
}

}  // namespace

std::optional<std::filesystem::path> loader_directory() {
  auto profile = platform::profile_folder();
  auto roaming = platform::roaming_data_folder();
  auto local = platform::local_data_folder();
  if (!profile || !roaming || !local) {
    log::error(log_target, "Unable to create loader directories");
    return std::nullopt;
  }
  std::filesystem::path directory = *roaming / ".Kestovane" / "loader";
  if (!ensure_directory(directory)) {
    log::error(log_target, "Unable to create loader directory");
    return std::nullopt;
  }
  return directory;
}

std::optional<std::filesystem::path> runtime_directory() {
  auto loader = loader_directory();
  if (!loader) return std::nullopt;
  return *loader / "runtime";
}

std::uint32_t file_checksum(const std::filesystem::path& path) {
  std::ifstream file(path, std::ios::binary);
  std::vector<std::uint8_t> content;
  if (file) {
    content.assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
  }
  if (!file && !file.eof()) {
    int code = errno;
    log::error(log_target, "Unable to read file, returning empty data: {} - {}", debug_path(path),
               std::strerror(code));
    content.clear();
  }
  return crc32c(content);
}

bool is_file_up_to_date(const std::filesystem::path& loader_directory, std::string_view file_path,
                        std::uint32_t file_hash) {
  std::filesystem::path local_path = loader_directory / file_path;
  std::error_code error;
  if (!std::filesystem::is_regular_file(local_path, error)) return false;
  std::uint32_t checksum = file_checksum(local_path);
  log::debug(log_target, "File checksum: {} - {} / {}", file_path, checksum, file_hash);
  return checksum == file_hash;
}

void create_asset_directories(std::string_view file_path) {
  auto loader = loader_directory();
  if (!loader) {
    log::error(log_target, "Unable to create assets directories");
    return;
  }
  std::filesystem::path path = *loader / file_path;
  std::filesystem::path parent = path.parent_path();
  if (!ensure_directory(parent)) {
    log::error(log_target, "Unable to create assets directory");
    return;
  }
  log::debug(log_target, "Asset parent: {},{}", debug_path(path), debug_path(parent));
}

}  // namespace kestovane
