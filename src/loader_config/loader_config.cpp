/*
 * Reads the loader configuration from a JSON document fetched over HTTP, trying each endpoint in
 * turn and falling back to a built-in configuration when none delivers. fetch_settings makes one
 * request and hands the body to decode_loader_configuration, which first checks the whole text
 * with json::parse and then decodes the record through decode_configuration, decode_server and
 * decode_runtime_url. Each decoder stops at the first field error through TRY, so a configuration
 * is either decoded whole or not used at all.
 */
#include "loader_config/loader_config.hpp"

#include "build_settings.hpp"
#include "http_client/http_client.hpp"
#include "loader_config/strict_json.hpp"
#include "loader_error/try.hpp"
#include "log/log.hpp"

namespace kestovane {
namespace {

constexpr std::string_view log_target = "kestovane::loader_config";

using Decoded = std::expected<void, std::string>;

// Server fields are optional (fields_required is false): a missing key and a null value both leave
// the optional empty, so a server without url still decodes and is only passed over where servers
// are used. A port above 65535 is refused before the narrowing cast.
std::expected<Server, std::string> decode_server(const json::Value& value) {
  auto fields = TRY(json::record_fields(value, "Server", {"url", "hostAddress", "port"}, false));
  Server server;
  auto present = [](const json::Field& field) { return field && !field->is_null(); };
  if (present(fields[0])) server.url = TRY(json::as_string_without_nul(*fields[0], "url"));
  if (present(fields[1])) server.host_address = TRY(json::as_string(*fields[1]));
  if (present(fields[2])) server.port = static_cast<std::uint16_t>(TRY(json::as_unsigned(*fields[2], 65535, "u16")));
  return server;
}

// Both fields must be present; only the url refuses an escaped NUL, since the operating system
// name is only compared.
std::expected<RuntimeURL, std::string> decode_runtime_url(const json::Value& value) {
  auto fields = TRY(json::record_fields(value, "RuntimeURL", {"operatingSystem", "url"}, true));
  std::string operating_system = TRY(json::as_string(*fields[0]));
  std::string url = TRY(json::as_string_without_nul(*fields[1], "url"));
  return RuntimeURL{std::move(operating_system), std::move(url)};
}

// All five fields are required and each is decoded in the order of the names listed, so the first
// bad field decides the error message.
std::expected<LoaderConfiguration, std::string> decode_configuration(const json::Value& value) {
  auto fields = TRY(json::record_fields(
      value, "LoaderConfiguration", {"updater", "runtime", "jvmArguments", "minJreVersion", "prefferedJreVersion"},
      true));
  LoaderConfiguration config;
  config.updater = TRY(json::as_list(*fields[0], decode_server));
  config.runtime = TRY(json::as_list(*fields[1], decode_runtime_url));
  config.jvm_arguments = TRY(json::as_string_list(*fields[2]));
  config.min_jre_version = TRY(json::as_string(*fields[3]));
  config.preffered_jre_version = TRY(json::as_string(*fields[4]));
  return config;
}

}  // namespace

// A syntax error is reported with its line and column before any field is read; only a text that
// passes the reader is decoded as a LoaderConfiguration.
std::expected<LoaderConfiguration, std::string> decode_loader_configuration(std::string_view body) {
  auto document = TRY(json::parse(body));
  return decode_configuration(document.root());
}

// Copies the built-in endpoint list into strings so the span overload can be shared with callers
// that pass their own endpoints.
LoaderConfiguration load_loader_configuration() {
  std::vector<std::string> endpoints(build_settings::config_endpoints.begin(), build_settings::config_endpoints.end());
  return load_loader_configuration(endpoints);
}

// The first endpoint that both fetches and decodes wins; every failure is only logged, so an empty
// span or a run of failures yields default_loader_configuration() and this never fails.
LoaderConfiguration load_loader_configuration(std::span<const std::string> endpoints) {
  for (const std::string& endpoint : endpoints) {
    auto config = fetch_settings(endpoint);
    if (config) return std::move(*config);
    log::error(log_target, "Endpoint error: {}", config.error().message());
  }
  log::error(log_target, "Failed to fetch settings from all endpoints, using default settings");
  return default_loader_configuration();
}

std::expected<LoaderConfiguration, LoaderError> fetch_settings(std::string_view address) {
  // The shared link's access key sits in the query and stays out of logs and errors.
  std::string source = http::without_query(address);
  log::debug(log_target, "Fetching settings from: {}", source);

  auto client = http::Client::build(http::http_client());
  // A client that cannot be built is a fetch error with status 0, named by the query-free source.
  if (!client) return std::unexpected(LoaderError::settings_fetch(source, 0, std::move(client).error()));

  auto response = client->get_document(address, http::StatusCheck::FailOn4xx5xx);
  // A Body error means a response arrived but its body could not be read, so it counts as a
  // decoding error; every other HttpError is a fetch error, passed with status 0.
  if (!response && response.error().kind == HttpError::Kind::Body) {
    return std::unexpected(LoaderError::settings_decoding(source, std::move(response).error()));
  }
  if (!response) return std::unexpected(LoaderError::settings_fetch(source, 0, std::move(response).error()));

  auto config = decode_loader_configuration(response->body);
  if (!config) {
    // The reader's message is wrapped as a Decode HttpError that carries the query-free source, so
    // the access key stays out of the error.
    HttpError decode_error{HttpError::Kind::Decode, source, 0, std::move(config).error()};
    return std::unexpected(LoaderError::settings_decoding(source, std::move(decode_error)));
  }
  return std::move(*config);
}

// One content server with only its url set, and one runtime archive per operating system under the
// runtime base.
LoaderConfiguration default_loader_configuration() {
  std::string runtime_base(build_settings::default_runtime_base);
  Server content_server;
  content_server.url = std::string(build_settings::default_content_url);
  return LoaderConfiguration{
      .updater = {content_server},
      .runtime = {{"windows", runtime_base + "/java/jre-8u202-windows-x64.tar.gz"},
                  {"macos", runtime_base + "/java/jre-8u202-macosx-x64.tar.gz"},
                  {"linux", runtime_base + "/java/jre-8u202-linux-x64.tar.gz"}},
      .jvm_arguments = {"-Xms350M", "-Xmx1G"},
      .min_jre_version = "1.8",
      .preffered_jre_version = "1.8",
  };
}

}  // namespace kestovane
