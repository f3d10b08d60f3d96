#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "shell/updater/version.hpp"

namespace kestovane::updater {

// What an update manifest offers to one platform.
struct UpdateManifest {
  std::string version;  // as the manifest writes it
  Version parsed_version;
  std::string notes;                    // empty without notes
  std::optional<std::string> pub_date;  // RFC 3339, as written
  std::string url;                      // the package
  std::string signature;                // Base64 of the package's minisign signature file
  bool with_elevated_task = false;
};

// Decodes a manifest: `version`, `notes`, `pub_date`, and either `platforms` with an
// entry for `platform_key` or `url` and `signature` at top level. The error is a text.
std::expected<UpdateManifest, std::string> decode_manifest(std::string_view body, std::string_view platform_key);

// Whether `text` is an RFC 3339 date and time ("2024-05-01T10:00:00Z", "...+02:00").
bool is_rfc3339_date_time(std::string_view text);

}  // namespace kestovane::updater
