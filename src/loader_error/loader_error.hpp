#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

#include "loader_error/causes.hpp"

namespace kestovane {

// The variants of LoaderError, in their fixed order.
enum class LoaderErrorKind : std::uint8_t {
  ServerVersionListFetchError,
  DirectoryCreationError,
  VersionListDecoding,
  SettingsFetchError,
  SettingsDecodingError,
  RuntimeDownloadError,
  RuntimeExtractError,
  RuntimeNotFoundError,
  RuntimeLibraryNotFoundError,
  GamePackFetchError,
  GamePackDownloadError,
  JVMArgumentBuildError,
  JVMStartupError,
  JVMInstantiateError,
  JVMBootstrapError,
};

using ErrorCause = std::variant<std::monostate, HttpError, IoError, JvmOptionError, JvmStartupError, JniError>;

// The one error type of the loading pipeline. Each factory below makes one variant with
// exactly the payload that variant carries.
class LoaderError {
 public:
  static LoaderError server_version_list_fetch(std::string source, std::uint16_t status, HttpError error);
  static LoaderError directory_creation(std::string source, IoError error);
  static LoaderError version_list_decoding(std::string source, HttpError error);
  static LoaderError settings_fetch(std::string source, std::uint16_t status, HttpError error);
  static LoaderError settings_decoding(std::string source, HttpError error);
  static LoaderError runtime_download(std::string source, HttpError error);
  static LoaderError runtime_extract(std::string source, IoError error);
  static LoaderError runtime_not_found();
  static LoaderError runtime_library_not_found();
  static LoaderError game_pack_fetch(std::string source, HttpError error);
  static LoaderError game_pack_download(std::string source, HttpError error);
  static LoaderError jvm_argument_build(JvmOptionError error);
  static LoaderError jvm_startup(JvmStartupError error);
  static LoaderError jvm_instantiate(JniError error);
  static LoaderError jvm_bootstrap(std::string step, JniError error);

  LoaderErrorKind kind() const { return kind_; }
  // The source text, or the step text of JVMBootstrapError; empty for the other variants.
  const std::string& source() const { return source_; }
  std::uint16_t status() const { return status_; }
  const ErrorCause& cause() const { return cause_; }

  // The variant's name, as sent to the page in `loader-error`.
  std::string_view name() const;
  // The message text: the variant's words, the payload, the cause and the closing "Error: ".
  std::string message() const;
  // The debug form: the name, then the payload fields in parentheses.
  std::string debug() const;

 private:
  LoaderError(LoaderErrorKind kind, std::string source, std::uint16_t status, ErrorCause cause);

  LoaderErrorKind kind_;
  std::string source_;
  std::uint16_t status_ = 0;
  ErrorCause cause_;
};

std::string_view loader_error_name(LoaderErrorKind kind);

}  // namespace kestovane
