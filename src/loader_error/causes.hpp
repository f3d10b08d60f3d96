#pragma once

#include <cstdint>
#include <string>
#include <system_error>

// The underlying errors that a LoaderError carries: each has a message text and a debug form.
namespace kestovane {

// A failure of the HTTP client.
struct HttpError {
  enum class Kind { Builder, Request, Status, Body, Decode };
  Kind kind = Kind::Request;
  std::string url;           // the address without its query part
  std::uint16_t status = 0;  // only for Kind::Status
  std::string detail;        // the transport's or the decoder's own text

  std::string message() const;
  std::string debug() const;
};

// A failure of the file system, or of a library that reads or writes files.
struct IoError {
  int code = 0;          // errno, or 0 for a library's own error
  std::string text;      // the system's description of `code`, or the library's text

  static IoError from_errno(int code);
  static IoError from_error_code(const std::error_code& error);
  static IoError custom(std::string text);

  std::string message() const;
  std::string debug() const;
};

// A Java VM option that cannot be passed to the VM.
struct JvmOptionError {
  std::string option;
  std::string reason;

  std::string message() const;
  std::string debug() const;
};

// The Java VM library cannot be loaded or the VM cannot be created.
struct JvmStartupError {
  enum class Kind { LoadLibrary, MissingEntryPoint, CreateFailed };
  Kind kind = Kind::LoadLibrary;
  std::string library;   // the library path (LoadLibrary, MissingEntryPoint)
  std::string detail;    // the loader's text (LoadLibrary, MissingEntryPoint)
  int jni_result = 0;    // the result of JNI_CreateJavaVM (CreateFailed)

  std::string message() const;
  std::string debug() const;
};

// A failed JNI call.
struct JniError {
  enum class Kind { PendingException, NullResult, MethodLookup, AttachFailed, Other };
  Kind kind = Kind::Other;
  std::string call;     // the JNI call or the method that failed
  int jni_result = 0;   // for AttachFailed

  std::string message() const;
  std::string debug() const;
};

// "JNI_ERR", "JNI_EDETACHED", ... or the number itself for an unknown result.
std::string jni_result_name(int result);

}  // namespace kestovane
