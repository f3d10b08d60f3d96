#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kestovane {

// One content server; requests are built on its url alone.
struct Server {
  std::optional<std::string> url;
  std::optional<std::string> host_address;
  std::optional<std::uint16_t> port;
};

// One downloadable Java runtime.
struct RuntimeURL {
  std::string operating_system;
  std::string url;
};

// The loader configuration document.
struct LoaderConfiguration {
  std::vector<Server> updater;
  std::vector<RuntimeURL> runtime;
  std::vector<std::string> jvm_arguments;
  std::string min_jre_version;
  std::string preffered_jre_version;
};

}  // namespace kestovane
