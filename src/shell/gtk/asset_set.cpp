/*
 * Serves the page files compiled into the program. find_asset picks the table entry that answers a
 * request path, decompress inflates its Brotli bytes, and content_type_of names the type from the
 * extension; serve_asset runs these in that order. Each lookup scans the whole table, and the
 * result carries the key that matched, not the path that was asked for.
 */
#include "shell/gtk/asset_set.hpp"

#include <brotli/decode.h>

#include <array>
#include <cstdio>
#include <utility>

namespace kestovane::shell_gtk {
namespace {

const EmbeddedAsset* find_exact(std::span<const EmbeddedAsset> table, std::string_view path) {
  for (const EmbeddedAsset& asset : table) {
    // Whole paths are compared exactly, case included; when a path appears twice, the first entry
    // wins.
    if (asset.path == path) return &asset;
  }
  return nullptr;
}

bool ends_with(std::string_view text, std::string_view suffix) { return text.ends_with(suffix); }

}  // namespace

const EmbeddedAsset* find_asset(std::span<const EmbeddedAsset> table, std::string_view request_path) {
  // An empty path and "/" both become "/index.html". For "/about", the lookup tries "/about", then
  // "/about.html", then the entry page, so the result is null only when "/index.html" is missing.
  std::string path = request_path.empty() || request_path == "/" ? std::string("/index.html")
                                                                  : std::string(request_path);
  if (const EmbeddedAsset* found = find_exact(table, path)) return found;

  std::string with_html = path + ".html";
  // This note is printed whenever the exact path misses, whether or not the ".html" form then
  // answers.
  std::fprintf(stderr, "Asset %s not found; fallback to %s\n", path.c_str(), with_html.c_str());
  if (const EmbeddedAsset* found = find_exact(table, with_html)) return found;

  return find_exact(table, "/index.html");
}

std::string_view content_type_of(std::string_view path) {
  // Extensions are matched by suffix in this order and case-sensitively, so "logo.PNG" falls to
  // the default type. The views point at static text, so a ServedAsset may keep one after this
  // call.
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 12> types{{
      {".html", "text/html"},
      {".js", "text/javascript"},
      {".css", "text/css"},
      {".svg", "image/svg+xml"},
      {".png", "image/png"},
      {".ico", "image/vnd.microsoft.icon"},
      {".json", "application/json"},
      {".ttf", "font/ttf"},
      {".otf", "font/otf"},
      {".woff", "font/woff"},
      {".woff2", "font/woff2"},
      {".txt", "text/plain"},
  }};
  for (const auto& [extension, type] : types) {
    if (ends_with(path, extension)) return type;
  }
  return "application/octet-stream";
}

std::expected<std::string, std::string> decompress(const EmbeddedAsset& asset) {
  BrotliDecoderState* decoder = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
  if (decoder == nullptr) return std::unexpected("out of memory");
  std::string out;
  const uint8_t* next_in = asset.brotli.data();
  std::size_t available_in = asset.brotli.size();
  BrotliDecoderResult result = BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT;
  // The loop runs while the decoder reports a full buffer, and each round appends what was
  // written: 40000 output bytes take rounds of 16384, 16384 and 7232. Input that is cut short ends
  // the loop with NEEDS_MORE_INPUT and is reported as corrupt.
  while (result == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) {
    std::array<uint8_t, 16384> buffer{};
    uint8_t* next_out = buffer.data();
    std::size_t available_out = buffer.size();
    result = BrotliDecoderDecompressStream(decoder, &available_in, &next_in, &available_out, &next_out, nullptr);
    out.append(reinterpret_cast<const char*>(buffer.data()), buffer.size() - available_out);
  }
  BrotliDecoderDestroyInstance(decoder);
  if (result != BROTLI_DECODER_RESULT_SUCCESS) return std::unexpected("corrupt asset " + std::string(asset.path));
  return out;
}

std::expected<ServedAsset, std::string> serve_asset(std::span<const EmbeddedAsset> table,
                                                    std::string_view request_path) {
  const EmbeddedAsset* asset = find_asset(table, request_path);
  if (asset == nullptr) return std::unexpected("no entry page");
  auto bytes = decompress(*asset);
  if (!bytes) return std::unexpected(bytes.error());
  return ServedAsset{std::string(asset->path), content_type_of(asset->path), std::move(*bytes)};
}

}  // namespace kestovane::shell_gtk
