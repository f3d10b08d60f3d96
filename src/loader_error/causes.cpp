/*
 * Builds the message and debug texts of the cause types that a LoaderError carries, and names JNI
 * result codes. Each cause type has a message() for the reader and a debug() that lists its
 * fields, with free text passed through debug_text. The two file-local helpers give the HTTP kind
 * names and the optional ": detail" suffix. IoError's factories choose between an OS error with
 * its errno and a library's own text, and that code, nonzero or zero, then picks the form of both
 * of its texts.
 */
#include "loader_error/causes.hpp"

#include <cstring>

#include <fmt/format.h>

#include "log/debug_form.hpp"

namespace kestovane {
namespace {

// Used only by HttpError::debug. Each Kind has a case, so the abort after the switch is reached
// only by a value outside the enum.
std::string_view http_kind_name(HttpError::Kind kind) {
  switch (kind) {
    case HttpError::Kind::Builder: return "Builder";
    case HttpError::Kind::Request: return "Request";
    case HttpError::Kind::Status: return "Status";
    case HttpError::Kind::Body: return "Body";
    case HttpError::Kind::Decode: return "Decode";
  }
  std::abort();
}

// The suffix is added only for a non-empty detail: detail "timed out" gives "builder error: timed
// out", and an empty detail leaves "builder error" bare.
std::string with_detail(std::string text, const std::string& detail) {
  if (!detail.empty()) text += ": " + detail;
  return text;
}

}  // namespace

std::string HttpError::message() const {
  switch (kind) {
    case Kind::Builder: return with_detail("builder error", detail);
    case Kind::Request: return with_detail(fmt::format("error sending request for url ({})", url), detail);
    // Status never shows the detail. Any status under 500 is called "client", so 404 gives "HTTP
    // status client error (404) for url (…)" and 503 gives "server".
    case Kind::Status:
      return fmt::format("HTTP status {} error ({}) for url ({})", status < 500 ? "client" : "server", status, url);
    case Kind::Body: return with_detail(fmt::format("error reading response body from url ({})", url), detail);
    case Kind::Decode: return with_detail("error decoding response body", detail);
  }
  std::abort();
}

std::string HttpError::debug() const {
  std::string kind_form(http_kind_name(kind));
  // Only Status puts its number into the kind, as "Status(404)". The source field is written only
  // when there is a detail.
  if (kind == Kind::Status) kind_form += fmt::format("({})", status);
  std::string out = fmt::format("HttpError {{ kind: {}, url: {}", kind_form, debug_text(url));
  if (!detail.empty()) out += ", source: " + debug_text(detail);
  return out + " }";
}

IoError IoError::from_errno(int code) { return IoError{code, std::strerror(code)}; }

// Codes of the generic and system categories are kept as errno values, so they print with "(os
// error N)". Any other category keeps only its message text, with code 0.
IoError IoError::from_error_code(const std::error_code& error) {
  if (error.category() == std::generic_category() || error.category() == std::system_category()) {
    return from_errno(error.value());
  }
  return custom(error.message());
}

// Code 0 marks a library's own error, and message() and debug() use it to choose their form.
IoError IoError::custom(std::string text) { return IoError{0, std::move(text)}; }

std::string IoError::message() const {
  // Text T with code 5 gives "T (os error 5)". With code 0 the text is returned alone.
  return code != 0 ? fmt::format("{} (os error {})", text, code) : text;
}

std::string IoError::debug() const {
  if (code != 0) return fmt::format("Os {{ code: {}, message: {} }}", code, debug_text(text));
  return fmt::format("Custom {{ error: {} }}", debug_text(text));
}

std::string JvmOptionError::message() const {
  return fmt::format("invalid Java VM option {}: {}", debug_text(option), reason);
}

std::string JvmOptionError::debug() const {
  return fmt::format("JvmOptionError {{ option: {}, reason: {} }}", debug_text(option), debug_text(reason));
}

std::string JvmStartupError::message() const {
  switch (kind) {
    case Kind::LoadLibrary: return fmt::format("cannot load the Java VM library {}: {}", library, detail);
    case Kind::MissingEntryPoint: return fmt::format("JNI_CreateJavaVM not found in {}: {}", library, detail);
    // CreateFailed ignores library and detail and shows only the JNI result, e.g.
    // "JNI_CreateJavaVM failed with JNI_ENOMEM" for -4.
    case Kind::CreateFailed: return fmt::format("JNI_CreateJavaVM failed with {}", jni_result_name(jni_result));
  }
  std::abort();
}

std::string JvmStartupError::debug() const {
  switch (kind) {
    case Kind::LoadLibrary:
      return fmt::format("LoadLibrary {{ library: {}, error: {} }}", debug_text(library), debug_text(detail));
    case Kind::MissingEntryPoint:
      return fmt::format("MissingEntryPoint {{ library: {}, error: {} }}", debug_text(library), debug_text(detail));
    case Kind::CreateFailed: return fmt::format("CreateJavaVM({})", jni_result_name(jni_result));
  }
  std::abort();
}

std::string JniError::message() const {
  switch (kind) {
    case Kind::PendingException: return fmt::format("a Java exception is pending after {}", call);
    case Kind::NullResult: return fmt::format("{} returned null", call);
    case Kind::MethodLookup: return fmt::format("method not found: {}", call);
    case Kind::AttachFailed: return fmt::format("AttachCurrentThread failed with {}", jni_result_name(jni_result));
    // Other has no fixed wording: the call text is the whole message.
    case Kind::Other: return call;
  }
  std::abort();
}

std::string JniError::debug() const {
  switch (kind) {
    case Kind::PendingException: return fmt::format("JavaException({})", debug_text(call));
    case Kind::NullResult: return fmt::format("NullResult({})", debug_text(call));
    case Kind::MethodLookup: return fmt::format("MethodNotFound({})", debug_text(call));
    case Kind::AttachFailed: return fmt::format("AttachFailed({})", jni_result_name(jni_result));
    case Kind::Other: return fmt::format("Other({})", debug_text(call));
  }
  std::abort();
}

// Shared by JvmStartupError and JniError. Results 0 through -6 map to their JNI constant names,
// and any other value, such as -7 or 1, is printed as its number.
std::string jni_result_name(int result) {
  switch (result) {
    case 0: return "JNI_OK";
    case -1: return "JNI_ERR";
    case -2: return "JNI_EDETACHED";
    case -3: return "JNI_EVERSION";
    case -4: return "JNI_ENOMEM";
    case -5: return "JNI_EEXIST";
    case -6: return "JNI_EINVAL";
    default: return std::to_string(result);
  }
}

}  // namespace kestovane
