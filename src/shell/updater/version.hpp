#pragma once

#include <compare>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kestovane::updater {

// A semantic version; build metadata is dropped, since it takes no part in precedence.
struct Version {
  unsigned long long major = 0, minor = 0, patch = 0;
  std::vector<std::string> pre_release;  // the dot-separated identifiers after "-"
};

// "1.2.3", "v1.2.3-beta.2+build.5"; none for anything that is not a semantic version.
std::optional<Version> parse_version(std::string_view text);

// Semantic-version precedence.
std::strong_ordering operator<=>(const Version& left, const Version& right);
bool operator==(const Version& left, const Version& right);

}  // namespace kestovane::updater
