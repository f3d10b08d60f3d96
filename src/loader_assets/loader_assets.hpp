#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "loader_config/loader_config.hpp"
#include "loader_error/loader_error.hpp"
#include "shell/shell.hpp"

// The asset update: the versions list from the content servers, then every changed file.
namespace kestovane {

// One entry of the versions list: a path below the loader directory and its CRC-32C.
struct ResourceFile {
  std::string file_path;
  std::uint32_t file_hash = 0;
};

// The first versions list a server delivers, filtered; otherwise every server's error.
std::expected<std::vector<ResourceFile>, std::vector<LoaderError>> fetch_version_list(
    const std::vector<Server>& updater);

// The entries meant for this operating system ("linux"), in list order.
std::vector<ResourceFile> filter_current_os(std::vector<ResourceFile> list);

// Downloads every kept entry whose local file is missing or changed.
void update_assets(Shell& shell, const LoaderConfiguration& config, const std::vector<ResourceFile>& kept,
                   const std::filesystem::path& loader_directory);

// Whether a path is relative, without root or drive, and has no ".." component.
bool keeps_path_limit(std::string_view file_path);

// "[ResourceFile { file_path: \"a\", file_hash: 1 }, ...]"
std::string debug_resource_list(const std::vector<ResourceFile>& list);

// The whole versions list taken strictly, or the reader's message.
std::expected<std::vector<ResourceFile>, std::string> decode_version_list(std::string_view body);

}  // namespace kestovane
