/*
 * Checks how serve_asset and find_asset answer page requests from a table of brotli-compressed
 * EmbeddedAsset entries. Exact paths are served with a content type that follows their extension,
 * while "/" and "" go to the entry page. A path with no entry is tried with ".html" and otherwise
 * falls back to "/index.html", and each such fallback writes one line to stderr. A fixture builds
 * a small table by compressing known text so that served bytes can be compared with the originals;
 * the last test runs against the table built into the program.
 */
#include "shell/gtk/asset_set.hpp"

#include <brotli/encode.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kestovane::shell_gtk {
namespace {

// Compresses with the library's default settings into a buffer of the encoder's worst-case size;
// BrotliEncoderCompress lowers size to the bytes it wrote, and the vector is cut to match.
std::vector<unsigned char> brotli(const std::string& text) {
  std::vector<unsigned char> out(BrotliEncoderMaxCompressedSize(text.size()) + 16);
  std::size_t size = out.size();
  BrotliEncoderCompress(BROTLI_DEFAULT_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, text.size(),
                        reinterpret_cast<const uint8_t*>(text.data()), &size, out.data());
  out.resize(size);
  return out;
}

// A small table standing in for the page: an entry page, a page reached without its
// ".html", a script and a picture.
class AssetLookup : public ::testing::Test {
 protected:
  std::vector<unsigned char> index = brotli("<!doctype html>entry");
  std::vector<unsigned char> about = brotli("<p>about</p>");
  std::vector<unsigned char> script = brotli("console.log(1)");
  // The explicit length of 10 keeps the two trailing NUL bytes, which a plain C string would drop,
  // so the test shows that binary bodies come through intact.
  std::vector<unsigned char> picture = brotli(std::string("\x89PNG\r\n\x1a\n\0\0", 10));
  std::vector<EmbeddedAsset> table{
      {"/index.html", index}, {"/about.html", about}, {"/app.js", script}, {"/img/logo.png", picture}};
};

TEST_F(AssetLookup, ServesEachRequestFromTheRightEntry) {
  struct Case {
    std::string request;
    std::string served_path;
    std::string content_type;
    std::string body;
    bool notes_fallback;
  };
  // "/about" is served from "/about.html" with a note. Requests that match nothing get the entry
  // page and a note; this includes "/APP.JS", because matching is case-sensitive, and the path
  // with "..".
  const std::vector<Case> cases{
      {"/app.js", "/app.js", "text/javascript", "console.log(1)", false},
      {"/img/logo.png", "/img/logo.png", "image/png", std::string("\x89PNG\r\n\x1a\n\0\0", 10), false},
      {"/", "/index.html", "text/html", "<!doctype html>entry", false},
      {"", "/index.html", "text/html", "<!doctype html>entry", false},
      {"/about", "/about.html", "text/html", "<p>about</p>", true},
      {"/left/over/route", "/index.html", "text/html", "<!doctype html>entry", true},
      {"/APP.JS", "/index.html", "text/html", "<!doctype html>entry", true},
      {"/../index.html", "/index.html", "text/html", "<!doctype html>entry", true},
  };
  for (const Case& c : cases) {
    ::testing::internal::CaptureStderr();
    auto served = serve_asset(table, c.request);
    std::string notes = ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(served) << c.request << ": " << served.error();
    EXPECT_EQ(served->path, c.served_path) << c.request;
    EXPECT_EQ(served->content_type, c.content_type) << c.request;
    EXPECT_EQ(served->bytes, c.body) << c.request;
    // A fallback must leave exactly one stderr line, naming the ".html" path that was tried, e.g.
    // "/left/over/route.html"; an exact or root request must leave stderr empty.
    if (c.notes_fallback) {
      EXPECT_NE(notes.find(c.request + ".html"), std::string::npos) << c.request << " noted: " << notes;
      EXPECT_EQ(std::count(notes.begin(), notes.end(), '\n'), 1) << c.request;
    } else {
      EXPECT_EQ(notes, "") << c.request;
    }
  }
}

TEST_F(AssetLookup, CorruptEntryIsAnErrorNotGarbage) {
  // Half of the compressed entry page cannot be decompressed, and serve_asset must return an error
  // naming the path instead of partial bytes.
  std::vector<unsigned char> truncated(index.begin(), index.begin() + static_cast<long>(index.size() / 2));
  std::vector<EmbeddedAsset> broken{{"/index.html", truncated}};
  auto served = serve_asset(broken, "/");
  ASSERT_FALSE(served);
  EXPECT_NE(served.error().find("/index.html"), std::string::npos);
}

TEST_F(AssetLookup, TableWithoutEntryPageAnswersNothing) {
  std::vector<EmbeddedAsset> no_entry{{"/app.js", script}};
  ::testing::internal::CaptureStderr();
  // With no matching entry and no "/index.html" to fall back to, the lookup yields nullptr; stderr
  // is captured only to keep the note out of the test output.
  EXPECT_EQ(find_asset(no_entry, "/missing"), nullptr);
  ::testing::internal::GetCapturedStderr();
}

TEST(EmbeddedPage, TheBuiltTableServesThePageAndItsFiles) {
  auto entry = serve_asset(embedded_assets(), "/");
  ASSERT_TRUE(entry) << entry.error();
  EXPECT_EQ(entry->content_type, "text/html");
  // The entry page is identified as the real launcher page by text it must contain.
  EXPECT_NE(entry->bytes.find("Play Now"), std::string::npos);
  EXPECT_NE(entry->bytes.find("data-kestovane-drag-region"), std::string::npos);

  // Each named file must be in the built table under its exact path and decompress to a non-empty
  // body.
  for (std::string_view path : {"/app.js", "/styles.css", "/logo.svg"}) {
    const EmbeddedAsset* asset = find_asset(embedded_assets(), path);
    ASSERT_NE(asset, nullptr) << path;
    EXPECT_EQ(asset->path, path);
    auto bytes = decompress(*asset);
    ASSERT_TRUE(bytes) << path;
    EXPECT_FALSE(bytes->empty()) << path;
  }
}

}  // namespace
}  // namespace kestovane::shell_gtk
