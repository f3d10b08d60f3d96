/*
 * Builds LoaderError values and their name, message and debug texts. Each factory fixes a kind and
 * packs a source text, an HTTP status and a cause into the one private constructor, with an empty
 * source or a zero status where the variant has none. The texts then dispatch on the kind. name()
 * indexes a table in enum order, and message() picks a fixed sentence. debug() first maps the kind
 * to a payload shape, so that only the fields a variant carries are printed. Causes are rendered
 * through std::visit with the cause type's own message() or debug().
 */
#include "loader_error/loader_error.hpp"

#include <array>
#include <cstdlib>

#include <fmt/format.h>

#include "log/debug_form.hpp"

namespace kestovane {
namespace {

// Indexed by the numeric value of LoaderErrorKind, so the order must match the enum entry for
// entry. It holds 15 names for the 15 kinds, and at() throws std::out_of_range for a value past
// the end.
constexpr std::array<std::string_view, 15> variant_names{
    "ServerVersionListFetchError", "DirectoryCreationError", "VersionListDecoding",   "SettingsFetchError",
    "SettingsDecodingError",       "RuntimeDownloadError",   "RuntimeExtractError",   "RuntimeNotFoundError",
    "RuntimeLibraryNotFoundError", "GamePackFetchError",     "GamePackDownloadError", "JVMArgumentBuildError",
    "JVMStartupError",             "JVMInstantiateError",    "JVMBootstrapError",
};

// `form` applied to the cause, or "" for a variant without one.
template <typename Form>
std::string describe(const ErrorCause& cause, Form form) {
  // The generic lambda is instantiated for every alternative of ErrorCause, so each cause type
  // must provide the member that `form` calls. std::monostate is the cause of runtime_not_found
  // and runtime_library_not_found.
  return std::visit(
      [&](const auto& error) -> std::string {
        if constexpr (std::is_same_v<std::decay_t<decltype(error)>, std::monostate>) {
          return "";
        } else {
          return form(error);
        }
      },
      cause);
}

std::string cause_message(const ErrorCause& cause) {
  return describe(cause, [](const auto& error) { return error.message(); });
}

std::string cause_debug(const ErrorCause& cause) {
  return describe(cause, [](const auto& error) { return error.debug(); });
}

// Each shape is the set of fields that debug() prints after the name.
enum class Payload { None, Cause, SourceCause, SourceStatusCause };

// The default case covers the eight kinds that carry a source, or a step for JVMBootstrapError,
// and a cause but no status. A kind added to the enum lands here unless it is listed above.
Payload payload_of(LoaderErrorKind kind) {
  using K = LoaderErrorKind;
  switch (kind) {
    case K::ServerVersionListFetchError:
    case K::SettingsFetchError: return Payload::SourceStatusCause;
    case K::RuntimeNotFoundError:
    case K::RuntimeLibraryNotFoundError: return Payload::None;
    case K::JVMArgumentBuildError:
    case K::JVMStartupError:
    case K::JVMInstantiateError: return Payload::Cause;
    default: return Payload::SourceCause;
  }
}

}  // namespace

// Private, so the factories are the only way to build a LoaderError, and kind and payload always
// agree.
LoaderError::LoaderError(LoaderErrorKind kind, std::string source, std::uint16_t status, ErrorCause cause)
    : kind_(kind), source_(std::move(source)), status_(status), cause_(std::move(cause)) {}

// This status is stored beside the HttpError, apart from the error's own status field.
LoaderError LoaderError::server_version_list_fetch(std::string source, std::uint16_t status, HttpError error) {
  return {LoaderErrorKind::ServerVersionListFetchError, std::move(source), status, std::move(error)};
}
LoaderError LoaderError::directory_creation(std::string source, IoError error) {
  return {LoaderErrorKind::DirectoryCreationError, std::move(source), 0, std::move(error)};
}
LoaderError LoaderError::version_list_decoding(std::string source, HttpError error) {
  return {LoaderErrorKind::VersionListDecoding, std::move(source), 0, std::move(error)};
}
LoaderError LoaderError::settings_fetch(std::string source, std::uint16_t status, HttpError error) {
  return {LoaderErrorKind::SettingsFetchError, std::move(source), status, std::move(error)};
}
LoaderError LoaderError::settings_decoding(std::string source, HttpError error) {
  return {LoaderErrorKind::SettingsDecodingError, std::move(source), 0, std::move(error)};
}
LoaderError LoaderError::runtime_download(std::string source, HttpError error) {
  return {LoaderErrorKind::RuntimeDownloadError, std::move(source), 0, std::move(error)};
}
LoaderError LoaderError::runtime_extract(std::string source, IoError error) {
  return {LoaderErrorKind::RuntimeExtractError, std::move(source), 0, std::move(error)};
}
// An empty brace list value-initializes ErrorCause to its first alternative, std::monostate.
LoaderError LoaderError::runtime_not_found() { return {LoaderErrorKind::RuntimeNotFoundError, "", 0, {}}; }
LoaderError LoaderError::runtime_library_not_found() {
  return {LoaderErrorKind::RuntimeLibraryNotFoundError, "", 0, {}};
}
LoaderError LoaderError::game_pack_fetch(std::string source, HttpError error) {
  return {LoaderErrorKind::GamePackFetchError, std::move(source), 0, std::move(error)};
}
LoaderError LoaderError::game_pack_download(std::string source, HttpError error) {
  return {LoaderErrorKind::GamePackDownloadError, std::move(source), 0, std::move(error)};
}
LoaderError LoaderError::jvm_argument_build(JvmOptionError error) {
  return {LoaderErrorKind::JVMArgumentBuildError, "", 0, std::move(error)};
}
LoaderError LoaderError::jvm_startup(JvmStartupError error) {
  return {LoaderErrorKind::JVMStartupError, "", 0, std::move(error)};
}
LoaderError LoaderError::jvm_instantiate(JniError error) {
  return {LoaderErrorKind::JVMInstantiateError, "", 0, std::move(error)};
}
// The step text is stored in source_, where message() uses it as the header line.
LoaderError LoaderError::jvm_bootstrap(std::string step, JniError error) {
  return {LoaderErrorKind::JVMBootstrapError, std::move(step), 0, std::move(error)};
}

// DirectoryCreationError has value 1 and yields "DirectoryCreationError".
std::string_view loader_error_name(LoaderErrorKind kind) { return variant_names.at(static_cast<std::size_t>(kind)); }

std::string_view LoaderError::name() const { return loader_error_name(kind_); }

// Each text is a header line, a line feed, the cause text and then "Error: " with no separator. A
// directory failure for "/x" with cause text C gives "Failed to create directory, source:
// /x\nCError: ", with source and cause as display_text renders them.
std::string LoaderError::message() const {
  using K = LoaderErrorKind;
  // The message goes into a log line as it is: its own line feed must stay the only one.
  const std::string source = display_text(source_);
  const std::string cause = display_text(cause_message(cause_));
  switch (kind_) {
    case K::ServerVersionListFetchError:
      return fmt::format("Failed to fetch version list, status: {}, source: {}\n{}Error: ", status_, source, cause);
    case K::DirectoryCreationError: return fmt::format("Failed to create directory, source: {}\n{}Error: ", source, cause);
    case K::VersionListDecoding: return fmt::format("Failed to decode version list, source: {}\n{}Error: ", source, cause);
    case K::SettingsFetchError:
      return fmt::format("Failed to fetch settings, status: {}, source: {}\n{}Error: ", status_, source, cause);
    case K::SettingsDecodingError: return fmt::format("Failed to decode settings, source: {}\n{}Error: ", source, cause);
    case K::RuntimeDownloadError: return fmt::format("Failed to download runtime, source: {}\n{}Error: ", source, cause);
    case K::RuntimeExtractError: return fmt::format("Failed to extract runtime, source: {}\n{}Error: ", source, cause);
    // These two kinds carry neither source nor cause, so they have no second line.
    case K::RuntimeNotFoundError: return "Runtime not found";
    case K::RuntimeLibraryNotFoundError: return "Runtime library not found";
    case K::GamePackFetchError: return fmt::format("Failed to fetch game pack, source: {}\n{}Error: ", source, cause);
    case K::GamePackDownloadError:
      return fmt::format("Failed to download game pack, source: {}\n{}Error: ", source, cause);
    case K::JVMArgumentBuildError: return fmt::format("Failed to build JVM arguments\n{}Error: ", cause);
    case K::JVMStartupError: return fmt::format("Failed to start JVM\n{}Error: ", cause);
    case K::JVMInstantiateError: return fmt::format("Failed to instantiate JVM\n{}Error: ", cause);
    // The bootstrap step itself is the header, followed by a colon.
    case K::JVMBootstrapError: return fmt::format("{}:\n{}Error: ", source, cause);
  }
  std::abort();
}

// SettingsFetchError with source u and status 404 prints "SettingsFetchError(<debug_text of u>,
// 404, HttpError { … })". RuntimeNotFoundError prints its bare name.
std::string LoaderError::debug() const {
  switch (payload_of(kind_)) {
    case Payload::None: return std::string(name());
    case Payload::Cause: return fmt::format("{}({})", name(), cause_debug(cause_));
    case Payload::SourceCause: return fmt::format("{}({}, {})", name(), debug_text(source_), cause_debug(cause_));
    case Payload::SourceStatusCause:
      return fmt::format("{}({}, {}, {})", name(), debug_text(source_), status_, cause_debug(cause_));
  }
  std::abort();
}

}  // namespace kestovane
