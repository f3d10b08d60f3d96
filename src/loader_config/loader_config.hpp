#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "loader_error/loader_error.hpp"

// The loader configuration: fetched from three endpoints in turn, with built-in defaults.
namespace kestovane {

// One content server; only `url` is used.
struct Server {
  std::optional<std::string> url;
  std::optional<std::string> host_address;
  std::optional<std::uint16_t> port;
};

// One downloadable Java runtime archive.
struct RuntimeURL {
  std::string operating_system;
  std::string url;
};

struct LoaderConfiguration {
  std::vector<Server> updater;
  std::vector<RuntimeURL> runtime;
  std::vector<std::string> jvm_arguments;
  std::string min_jre_version;
  std::string preffered_jre_version;
};

// The first configuration that one of the built-in endpoints delivers, or the defaults.
LoaderConfiguration load_loader_configuration();
// The same over the given endpoints, in order.
LoaderConfiguration load_loader_configuration(std::span<const std::string> endpoints);

// One attempt at one endpoint.
std::expected<LoaderConfiguration, LoaderError> fetch_settings(std::string_view address);

// The built-in configuration used when no endpoint delivers one.
LoaderConfiguration default_loader_configuration();

// The whole document taken strictly, or the reader's message.
std::expected<LoaderConfiguration, std::string> decode_loader_configuration(std::string_view body);

}  // namespace kestovane
