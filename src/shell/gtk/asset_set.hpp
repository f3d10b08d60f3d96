#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>

// The page's files, compiled into the program Brotli-compressed, and their lookup.
namespace kestovane::shell_gtk {

struct EmbeddedAsset {
  std::string_view path;  // absolute, "/index.html"
  std::span<const unsigned char> brotli;
};

// The table made at build time from the page folder.
std::span<const EmbeddedAsset> embedded_assets();

struct ServedAsset {
  std::string path;  // the key that answered
  std::string_view content_type;
  std::string bytes;
};

// The entry that answers a request path: the path itself ("/" meaning "/index.html"), then
// the path with ".html" appended (noted on standard error), then "/index.html". Null only
// when the table has no entry page.
const EmbeddedAsset* find_asset(std::span<const EmbeddedAsset> table, std::string_view request_path);

// The content type that a path's extension calls for.
std::string_view content_type_of(std::string_view path);

// The decompressed bytes of one entry, or why they could not be had.
std::expected<std::string, std::string> decompress(const EmbeddedAsset& asset);

// find_asset, then decompress.
std::expected<ServedAsset, std::string> serve_asset(std::span<const EmbeddedAsset> table,
                                                    std::string_view request_path);

}  // namespace kestovane::shell_gtk
