/*
 * Parses and orders semantic versions for the update check. parse_version strips an optional
 * leading v, checks the build metadata after the first + and then drops it, and keeps the
 * pre-release identifiers after the first -. It also requires exactly three numeric core parts.
 * Versions compare by core numbers, then by pre-release identifiers one by one, and equality is
 * defined from that order.
 */
#include "shell/updater/version.hpp"

#include <algorithm>
#include <charconv>

#include "log/split.hpp"

namespace kestovane::updater {
namespace {

bool is_digits(std::string_view text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool is_identifier(std::string_view text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
  });
}

// Numbers carry no leading zero, so "01" is not the same version as "1".
std::optional<unsigned long long> parse_number(std::string_view text) {
  // A lone 0 is allowed but "01" is not; from_chars also rejects numbers too large for unsigned
  // long long.
  if (!is_digits(text) || (text.size() > 1 && text.front() == '0')) return std::nullopt;
  unsigned long long value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

std::strong_ordering compare_identifiers(const std::string& left, const std::string& right) {
  bool left_numeric = is_digits(left), right_numeric = is_digits(right);
  if (left_numeric && right_numeric) {
    // Comparing length first works because numeric identifiers carry no leading zeros: "9" is
    // shorter than "10" and ranks lower, and equal lengths compare digit by digit.
    if (left.size() != right.size()) return left.size() <=> right.size();
    return left.compare(right) <=> 0;
  }
  // A numeric identifier ranks below an alphanumeric one, so "1" comes before "alpha".
  if (left_numeric != right_numeric) return left_numeric ? std::strong_ordering::less : std::strong_ordering::greater;
  return left.compare(right) <=> 0;
}

}  // namespace

std::optional<Version> parse_version(std::string_view text) {
  if (text.starts_with('v')) text.remove_prefix(1);

  auto plus = text.find('+');
  if (plus != std::string_view::npos) {
    for (auto identifier : split(text.substr(plus + 1), '.')) {
      if (!is_identifier(identifier)) return std::nullopt;
    }
    text = text.substr(0, plus);
  }

  Version version;
  auto dash = text.find('-');
  // The dash is sought only after the build part is cut off, so a hyphen in build metadata starts
  // no pre-release; "1.2.3-rc-1" has the single identifier "rc-1".
  if (dash != std::string_view::npos) {
    for (auto identifier : split(text.substr(dash + 1), '.')) {
      if (!is_identifier(identifier) || (is_digits(identifier) && !parse_number(identifier))) return std::nullopt;
      version.pre_release.emplace_back(identifier);
    }
    text = text.substr(0, dash);
  }

  auto core = split(text, '.');
  if (core.size() != 3) return std::nullopt;
  auto major = parse_number(core[0]), minor = parse_number(core[1]), patch = parse_number(core[2]);
  if (!major || !minor || !patch) return std::nullopt;
  version.major = *major;
  version.minor = *minor;
  version.patch = *patch;
  return version;
}

std::strong_ordering operator<=>(const Version& left, const Version& right) {
  if (auto order = left.major <=> right.major; order != 0) return order;
  if (auto order = left.minor <=> right.minor; order != 0) return order;
  if (auto order = left.patch <=> right.patch; order != 0) return order;
  // A release ranks above every pre-release of the same numbers.
  if (left.pre_release.empty() || right.pre_release.empty()) {
    // false <=> true is less, so the side without a pre-release is greater: 1.0.0 > 1.0.0-rc.1.
    return left.pre_release.empty() <=> right.pre_release.empty();
  }
  std::size_t common = std::min(left.pre_release.size(), right.pre_release.size());
  for (std::size_t i = 0; i < common; ++i) {
    if (auto order = compare_identifiers(left.pre_release[i], right.pre_release[i]); order != 0) return order;
  }
  // When the common part is equal, the longer list is greater: 1.0.0-alpha < 1.0.0-alpha.1.
  return left.pre_release.size() <=> right.pre_release.size();
}

// Equality follows precedence, so versions that differed only in dropped build metadata are equal.
bool operator==(const Version& left, const Version& right) { return (left <=> right) == 0; }

}  // namespace kestovane::updater
