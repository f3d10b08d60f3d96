#pragma once

#include <filesystem>
#include <optional>
#include <string>

// How the search reads paths: doubled separators, a separator at the end and "." names
// inside a path do not count.
namespace kestovane::java_paths {

// The path without its last name, the empty path for a relative one-name path; none for a
// path without names.
std::optional<std::filesystem::path> parent_folder(const std::filesystem::path& path);

// Whether two paths name the same folder by their names, one by one.
bool same_folder(const std::filesystem::path& a, const std::filesystem::path& b);

// The last name; none for a root or a path that ends in "..".
std::optional<std::string> file_name(const std::filesystem::path& path);

// The path as a log line shows it: bytes that are not UTF-8 as U+FFFD, control
// characters escaped.
std::string display(const std::filesystem::path& path);

}  // namespace kestovane::java_paths
