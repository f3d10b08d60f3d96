/*
 * Turns the text of an update manifest into an UpdateManifest for one platform. decode_manifest
 * parses the JSON, then decode_manifest_object reads the top-level fields through object_fields,
 * which refuses a repeated key. It checks `version` with parse_version and `pub_date` with
 * is_rfc3339_date_time. It takes `url` and `signature` from the platform's entry under
 * `platforms`, or from the top-level object when `platforms` is absent or null. Each failure comes
 * back as a text that names the update manifest and, where known, the field and platform.
 */
#include "shell/updater/manifest.hpp"

#include <fmt/format.h>

#include "loader_config/strict_json.hpp"
#include "loader_error/try.hpp"

namespace kestovane::updater {
namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// `count` digits at `at`, as a number; -1 when they are not all digits.
int digits(std::string_view text, std::size_t at, std::size_t count) {
  // A span that runs past the end gives -1 instead of reading beyond the text, and callers refuse
  // any negative result.
  if (at + count > text.size()) return -1;
  int value = 0;
  for (std::size_t i = at; i < at + count; ++i) {
    if (!is_digit(text[i])) return -1;
    // Read left to right: "2024" gives 2, 20, 202, then 2024.
    value = value * 10 + (text[i] - '0');
  }
  return value;
}

bool is_leap_year(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

int days_in_month(int year, int month) {
  constexpr int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // `month` must already be 1 to 12, or the index leaves the table. February 2024 gives 29 and
  // February 1900 gives 28, since 1900 is divisible by 100 but not by 400.
  return month == 2 && is_leap_year(year) ? 29 : days[month - 1];
}

// A missing field and a field holding JSON null both count as absent.
bool present(const json::Field& field) { return field && !field->is_null(); }

enum class Text { Plain, Address };

// The decoded text of a string field; an address, which a system call would cut short at a
// NUL, is refused with one.
std::expected<std::string, std::string> decoded_text(const json::Value& value, std::string_view key, Text text) {
  // Only `url` is read as Text::Address, because it is the one value handed on to a system call.
  auto decoded = text == Text::Address ? value.text_without_nul(key) : value.text();
  if (!decoded) return std::unexpected("the update manifest: " + decoded.error());
  return decoded;
}

std::expected<std::string, std::string> required_text(const json::Field& field, std::string_view key,
                                                      std::string_view where, Text text = Text::Plain) {
  if (!present(field)) return std::unexpected(fmt::format("the update manifest has no `{}`{}", key, where));
  if (field->kind() != json::Kind::String) {
    return std::unexpected(fmt::format("`{}` of the update manifest is not a text{}", key, where));
  }
  return decoded_text(*field, key, text);
}

std::expected<std::optional<std::string>, std::string> optional_text(const json::Field& field, std::string_view key) {
  if (!present(field)) return std::optional<std::string>{};
  if (field->kind() != json::Kind::String) {
    return std::unexpected(fmt::format("`{}` of the update manifest is not a text", key));
  }
  // The unwrapped string converts into the engaged optional of the result.
  return TRY(decoded_text(*field, key, Text::Plain));
}

// The fields of an object, with a repeated one refused like in every document the launcher reads.
template <std::size_t N>
std::expected<std::array<json::Field, N>, std::string> object_fields(const json::Value& object,
                                                                     const std::string_view (&keys)[N]) {
  auto fields = json::record_fields(object, "UpdateManifest", keys, false);
  if (!fields) return std::unexpected("the update manifest: " + fields.error());
  return fields;
}

// The object that holds `url` and `signature`: the platform's entry, or the manifest itself.
std::expected<json::Value, std::string> package_entry(const json::Value& manifest, const json::Field& platforms,
                                                      std::string_view platform_key) {
  // Without `platforms`, the manifest object itself is the package entry.
  if (!present(platforms)) return manifest;
  if (platforms->kind() != json::Kind::Object) {
    return std::unexpected(std::string("`platforms` of the update manifest is not an object"));
  }
  auto entries = TRY(object_fields(*platforms, {platform_key}));
  // A missing entry and one that is not an object, null included, get the same refusal.
  if (!entries[0] || entries[0]->kind() != json::Kind::Object) {
    return std::unexpected("the update manifest has no entry for the platform " + std::string(platform_key));
  }
  return *entries[0];
}

std::expected<UpdateManifest, std::string> decode_manifest_object(const json::Value& manifest,
                                                                  std::string_view platform_key) {
  if (manifest.kind() != json::Kind::Object) return std::unexpected(std::string("the update manifest is not a JSON object"));
  auto fields = TRY(object_fields(manifest, {"version", "notes", "pub_date", "platforms"}));

  UpdateManifest decoded;
  decoded.version = TRY(required_text(fields[0], "version", ""));
  auto parsed = parse_version(decoded.version);
  if (!parsed) return std::unexpected("the update manifest's version " + decoded.version + " is not a semantic version");
  decoded.parsed_version = *parsed;
  // Absent notes become an empty string, as the struct's comment promises.
  decoded.notes = TRY(optional_text(fields[1], "notes")).value_or("");
  decoded.pub_date = TRY(optional_text(fields[2], "pub_date"));
  if (decoded.pub_date && !is_rfc3339_date_time(*decoded.pub_date)) {
    return std::unexpected("the update manifest's pub_date " + *decoded.pub_date + " is not an RFC 3339 date and time");
  }

  json::Value entry = TRY(package_entry(manifest, fields[3], platform_key));
  // Messages name the platform only when `platforms` was used, so a top-level `url` error reads
  // without it.
  std::string where = present(fields[3]) ? " for the platform " + std::string(platform_key) : "";
  auto package = TRY(object_fields(entry, {"url", "signature", "with_elevated_task"}));
  decoded.url = TRY(required_text(package[0], "url", where, Text::Address));
  decoded.signature = TRY(required_text(package[1], "signature", where));
  // When the field is absent or null, `with_elevated_task` keeps its default of false.
  if (present(package[2])) {
    if (package[2]->kind() != json::Kind::Boolean) {
      return std::unexpected(std::string("`with_elevated_task` is not a boolean"));
    }
    decoded.with_elevated_task = package[2]->boolean();
  }
  return decoded;
}

}  // namespace

bool is_rfc3339_date_time(std::string_view text) {
  // full-date "T" partial-time time-offset, where "T" and "Z" may also be lower case.
  if (text.size() < 20) return false;
  int year = digits(text, 0, 4), month = digits(text, 5, 2), day = digits(text, 8, 2);
  int hour = digits(text, 11, 2), minute = digits(text, 14, 2), second = digits(text, 17, 2);
  // The month range is checked before days_in_month is called, so its table index stays between 0
  // and 11. A -1 from digits fails the day < 1 test.
  if (year < 0 || month < 1 || month > 12 || day < 1 || day > days_in_month(year, month)) return false;
  if (text[4] != '-' || text[7] != '-' || (text[10] != 'T' && text[10] != 't')) return false;
  if (text[13] != ':' || text[16] != ':' || hour < 0 || hour > 23 || minute < 0 || minute > 59) return false;
  if (second < 0 || second > 60) return false;  // 60: a leap second

  std::size_t at = 19;
  // A fraction needs at least one digit. For "10:00:00.25Z", `at` moves from 20 to 22, and the
  // offset left over is "Z".
  if (text[at] == '.') {
    std::size_t first = ++at;
    while (at < text.size() && is_digit(text[at])) ++at;
    if (at == first) return false;
  }
  std::string_view offset = text.substr(at);
  if (offset == "Z" || offset == "z") return true;
  // Requiring exactly six characters keeps the digit reads at offsets 1 and 4 inside the text.
  // "+02:00" gives an hour of 2 and a minute of 0.
  if (offset.size() != 6 || (offset[0] != '+' && offset[0] != '-') || offset[3] != ':') return false;
  int offset_hour = digits(offset, 1, 2), offset_minute = digits(offset, 4, 2);
  return offset_hour >= 0 && offset_hour <= 23 && offset_minute >= 0 && offset_minute <= 59;
}

std::expected<UpdateManifest, std::string> decode_manifest(std::string_view body, std::string_view platform_key) {
  auto document = json::parse(body);
  // A parse failure is kept apart from a shape error, so the message says whether the text is JSON
  // at all.
  if (!document) return std::unexpected("the update manifest is not JSON: " + document.error());
  return decode_manifest_object(document->root(), platform_key);
}

}  // namespace kestovane::updater
