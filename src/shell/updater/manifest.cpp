#include "shell/updater/manifest.hpp"

#include <nlohmann/json.hpp>

namespace kestovane::updater {
namespace {

using nlohmann::json;

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// `count` digits at `at`, as a number; -1 when they are not all digits.
int digits(std::string_view text, std::size_t at, std::size_t count) {
  if (at + count > text.size()) return -1;
  int value = 0;
  for (std::size_t i = at; i < at + count; ++i) {
    if (!is_digit(text[i])) return -1;
    value = value * 10 + (text[i] - '0');
  }
  return value;
}

bool is_leap_year(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

int days_in_month(int year, int month) {
  constexpr int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && is_leap_year(year) ? 29 : days[month - 1];
}

std::expected<std::string, std::string> required_text(const json& object, const char* key, std::string_view where) {
  auto found = object.find(key);
  if (found == object.end() || found->is_null()) {
    return std::unexpected("the update manifest has no `" + std::string(key) + "`" + std::string(where));
  }
  if (!found->is_string()) {
    return std::unexpected("`" + std::string(key) + "` of the update manifest is not a text" + std::string(where));
  }
  return found->get<std::string>();
}

std::expected<std::optional<std::string>, std::string> optional_text(const json& object, const char* key) {
  auto found = object.find(key);
  if (found == object.end() || found->is_null()) return std::optional<std::string>{};
  if (!found->is_string()) return std::unexpected("`" + std::string(key) + "` of the update manifest is not a text");
  return std::optional<std::string>(found->get<std::string>());
}

// The object that holds `url` and `signature`: the platform's entry, or the manifest itself.
std::expected<const json*, std::string> package_entry(const json& manifest, std::string_view platform_key) {
  auto platforms = manifest.find("platforms");
  if (platforms == manifest.end() || platforms->is_null()) return &manifest;
  if (!platforms->is_object()) return std::unexpected("`platforms` of the update manifest is not an object");
  auto entry = platforms->find(platform_key);
  if (entry == platforms->end() || !entry->is_object()) {
    return std::unexpected("the update manifest has no entry for the platform " + std::string(platform_key));
  }
  return &*entry;
}

}  // namespace

bool is_rfc3339_date_time(std::string_view text) {
  // full-date "T" partial-time time-offset, where "T" and "Z" may also be lower case.
  if (text.size() < 20) return false;
  int year = digits(text, 0, 4), month = digits(text, 5, 2), day = digits(text, 8, 2);
  int hour = digits(text, 11, 2), minute = digits(text, 14, 2), second = digits(text, 17, 2);
  if (year < 0 || month < 1 || month > 12 || day < 1 || day > days_in_month(year, month)) return false;
  if (text[4] != '-' || text[7] != '-' || (text[10] != 'T' && text[10] != 't')) return false;
  if (text[13] != ':' || text[16] != ':' || hour < 0 || hour > 23 || minute < 0 || minute > 59) return false;
  if (second < 0 || second > 60) return false;  // 60: a leap second

  std::size_t at = 19;
  if (text[at] == '.') {
    std::size_t first = ++at;
    while (at < text.size() && is_digit(text[at])) ++at;
    if (at == first) return false;
  }
  std::string_view offset = text.substr(at);
  if (offset == "Z" || offset == "z") return true;
  if (offset.size() != 6 || (offset[0] != '+' && offset[0] != '-') || offset[3] != ':') return false;
  int offset_hour = digits(offset, 1, 2), offset_minute = digits(offset, 4, 2);
  return offset_hour >= 0 && offset_hour <= 23 && offset_minute >= 0 && offset_minute <= 59;
}

std::expected<UpdateManifest, std::string> decode_manifest(std::string_view body, std::string_view platform_key) {
  // nlohmann's reader would stop at a NUL byte and take the text before it.
  if (body.find('\0') != std::string_view::npos) return std::unexpected(std::string("the update manifest is not JSON"));
  json manifest = json::parse(body, nullptr, false);
  if (manifest.is_discarded()) return std::unexpected(std::string("the update manifest is not JSON"));
  if (!manifest.is_object()) return std::unexpected(std::string("the update manifest is not a JSON object"));

  UpdateManifest decoded;
  auto version = required_text(manifest, "version", "");
  if (!version) return std::unexpected(version.error());
  auto parsed = parse_version(*version);
  if (!parsed) return std::unexpected("the update manifest's version " + *version + " is not a semantic version");
  decoded.version = *version;
  decoded.parsed_version = *parsed;

  auto notes = optional_text(manifest, "notes");
  if (!notes) return std::unexpected(notes.error());
  decoded.notes = notes->value_or("");

  auto pub_date = optional_text(manifest, "pub_date");
  if (!pub_date) return std::unexpected(pub_date.error());
  if (*pub_date && !is_rfc3339_date_time(**pub_date)) {
    return std::unexpected("the update manifest's pub_date " + **pub_date + " is not an RFC 3339 date and time");
  }
  decoded.pub_date = *pub_date;

  auto entry = package_entry(manifest, platform_key);
  if (!entry) return std::unexpected(entry.error());
  std::string where = *entry == &manifest ? "" : " for the platform " + std::string(platform_key);
  auto url = required_text(**entry, "url", where);
  if (!url) return std::unexpected(url.error());
  auto signature = required_text(**entry, "signature", where);
  if (!signature) return std::unexpected(signature.error());
  decoded.url = *url;
  decoded.signature = *signature;

  auto elevated = (*entry)->find("with_elevated_task");
  if (elevated != (*entry)->end() && !elevated->is_null()) {
    if (!elevated->is_boolean()) return std::unexpected(std::string("`with_elevated_task` is not a boolean"));
    decoded.with_elevated_task = elevated->get<bool>();
  }
  return decoded;
}

}  // namespace kestovane::updater
