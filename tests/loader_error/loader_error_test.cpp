/*
 * Tests LoaderError and the cause types it wraps. A table holds one error per variant, in the
 * order of LoaderErrorKind, and checks its name, its message and its debug form. The message is a
 * first line, the cause's message on the next line, and a trailing "Error: ". The debug form is
 * the name, then the quoted source and the cause's own debug form in parentheses. Other tests show
 * that quotes appear only in the debug form while control characters are escaped in both forms.
 * They also pin the exact cause texts and jni_result_name, and show that TRY hands back the first
 * error in a chain of calls.
 */
#include "loader_error/loader_error.hpp"

#include <gtest/gtest.h>

#include "loader_error/try.hpp"

namespace kestovane {
namespace {

// The message and debug form of this cause are computed once in the table test and spliced into
// the expected texts, so the rows do not repeat HttpError's wording.
HttpError status_404() { return HttpError{HttpError::Kind::Status, "http://h/versions", 404, ""}; }
// The Causes test pins this cause's message as "No such file or directory (os error 2)".
IoError not_found() { return IoError::from_errno(2); }
// Builds a new value on each call, so the table calls it again for the expected message and debug
// texts.
JniError pending(std::string call) { return JniError{JniError::Kind::PendingException, std::move(call), 0}; }

// One row: the error, the name it must report, and its exact message and debug texts.
struct Case {
  LoaderError error;
  std::string name;
  std::string message;
  std::string debug;
};

// Row i must have kind i, so the rows follow the declaration order of LoaderErrorKind and the
// count is fixed at 15. The two variants without a source have a plain message, and their debug
// form is just the name. A status of 0 is still printed. jvm_bootstrap puts a colon before its
// line feed, which no other variant does.
TEST(LoaderError, MessageDebugFormAndNameOfEveryVariant) {
  const std::string http_message = status_404().message();
  const std::string http_debug = status_404().debug();
  const std::string io_message = not_found().message();
  const std::string io_debug = not_found().debug();
  JvmOptionError option{"-Dx=\xE2\x82\xAC", "character not representable"};
  // -6 is the code jni_result_name prints as JNI_EINVAL.
  JvmStartupError startup{JvmStartupError::Kind::CreateFailed, "", "", -6};
  JniError attach{JniError::Kind::AttachFailed, "", -2};

  const std::vector<Case> cases{
      {LoaderError::server_version_list_fetch("http://h/versions", 404, status_404()), "ServerVersionListFetchError",
       "Failed to fetch version list, status: 404, source: http://h/versions\n" + http_message + "Error: ",
       "ServerVersionListFetchError(\"http://h/versions\", 404, " + http_debug + ")"},
      {LoaderError::directory_creation("/x/runtime", not_found()), "DirectoryCreationError",
       "Failed to create directory, source: /x/runtime\n" + io_message + "Error: ",
       "DirectoryCreationError(\"/x/runtime\", " + io_debug + ")"},
      {LoaderError::version_list_decoding("S", status_404()), "VersionListDecoding",
       "Failed to decode version list, source: S\n" + http_message + "Error: ",
       "VersionListDecoding(\"S\", " + http_debug + ")"},
      {LoaderError::settings_fetch("S", 0, status_404()), "SettingsFetchError",
       "Failed to fetch settings, status: 0, source: S\n" + http_message + "Error: ",
       "SettingsFetchError(\"S\", 0, " + http_debug + ")"},
      {LoaderError::settings_decoding("S", status_404()), "SettingsDecodingError",
       "Failed to decode settings, source: S\n" + http_message + "Error: ",
       "SettingsDecodingError(\"S\", " + http_debug + ")"},
      {LoaderError::runtime_download("S", status_404()), "RuntimeDownloadError",
       "Failed to download runtime, source: S\n" + http_message + "Error: ",
       "RuntimeDownloadError(\"S\", " + http_debug + ")"},
      {LoaderError::runtime_extract("Error extracting runtime", not_found()), "RuntimeExtractError",
       "Failed to extract runtime, source: Error extracting runtime\n" + io_message + "Error: ",
       "RuntimeExtractError(\"Error extracting runtime\", " + io_debug + ")"},
      {LoaderError::runtime_not_found(), "RuntimeNotFoundError", "Runtime not found", "RuntimeNotFoundError"},
      {LoaderError::runtime_library_not_found(), "RuntimeLibraryNotFoundError", "Runtime library not found",
       "RuntimeLibraryNotFoundError"},
      {LoaderError::game_pack_fetch("S", status_404()), "GamePackFetchError",
       "Failed to fetch game pack, source: S\n" + http_message + "Error: ",
       "GamePackFetchError(\"S\", " + http_debug + ")"},
      {LoaderError::game_pack_download("S", status_404()), "GamePackDownloadError",
       "Failed to download game pack, source: S\n" + http_message + "Error: ",
       "GamePackDownloadError(\"S\", " + http_debug + ")"},
      {LoaderError::jvm_argument_build(option), "JVMArgumentBuildError",
       "Failed to build JVM arguments\n" + option.message() + "Error: ", "JVMArgumentBuildError(" + option.debug() + ")"},
      {LoaderError::jvm_startup(startup), "JVMStartupError", "Failed to start JVM\n" + startup.message() + "Error: ",
       "JVMStartupError(" + startup.debug() + ")"},
      {LoaderError::jvm_instantiate(attach), "JVMInstantiateError",
       "Failed to instantiate JVM\n" + attach.message() + "Error: ", "JVMInstantiateError(" + attach.debug() + ")"},
      {LoaderError::jvm_bootstrap("Failed to define bootstrapper", pending("DefineClass")), "JVMBootstrapError",
       "Failed to define bootstrapper:\n" + pending("DefineClass").message() + "Error: ",
       "JVMBootstrapError(\"Failed to define bootstrapper\", " + pending("DefineClass").debug() + ")"},
  };
  ASSERT_EQ(cases.size(), 15u);
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    EXPECT_EQ(static_cast<std::size_t>(c.error.kind()), i) << c.name;
    EXPECT_EQ(c.error.name(), c.name);
    EXPECT_EQ(c.error.message(), c.message) << c.name;
    EXPECT_EQ(c.error.debug(), c.debug) << c.name;
    // Every debug form begins with the variant's own name.
    EXPECT_TRUE(c.error.debug().starts_with(c.name)) << c.name;
  }
}

// Quotes are the debug form's alone. A line feed of the message's own stays between the
// source and the cause; control characters inside either are escaped in both forms, since
// the message goes into a log line and a server chooses what a source or a cause holds.
TEST(LoaderError, SourceTextIsQuotedInTheDebugFormOnly) {
  // A Decode cause's message is "error decoding response body: " followed by its last field. So
  // the forged record in that field must come out with a backslash and n in place of its line
  // feed.
  auto error = LoaderError::settings_fetch(
      "say \"x\"\nnext", 0, HttpError{HttpError::Kind::Decode, "u", 0, "E\n[2026-01-01][00:00:00][INFO][kestovane] x"});
  EXPECT_EQ(error.message(),
            "Failed to fetch settings, status: 0, source: say \"x\"\\nnext\n"
            "error decoding response body: E\\n[2026-01-01][00:00:00][INFO][kestovane] xError: ");
  EXPECT_TRUE(error.debug().starts_with("SettingsFetchError(\"say \\\"x\\\"\\nnext\", 0, "));

  // The carriage return inside the cause must come out as a backslash and r in the message.
  auto bootstrap = LoaderError::jvm_bootstrap("Failed to define bootstrapper", JniError{JniError::Kind::Other, "a\rb"});
  EXPECT_EQ(bootstrap.message(), "Failed to define bootstrapper:\na\\rbError: ");
}

// 503 gets the server-error wording. jni_result_name falls back to the decimal number for a code
// it does not name, as with -42.
TEST(Causes, MessagesAndDebugForms) {
  EXPECT_EQ(IoError::from_errno(2).message(), "No such file or directory (os error 2)");
  EXPECT_EQ(IoError::from_errno(2).debug(), "Os { code: 2, message: \"No such file or directory\" }");
  EXPECT_EQ(IoError::custom("truncated gzip").message(), "truncated gzip");
  EXPECT_EQ(HttpError({HttpError::Kind::Status, "http://h/x", 503, ""}).message(),
            "HTTP status server error (503) for url (http://h/x)");
  EXPECT_EQ(HttpError({HttpError::Kind::Status, "http://h/x", 404, ""}).debug(),
            "HttpError { kind: Status(404), url: \"http://h/x\" }");
  EXPECT_EQ(jni_result_name(-1), "JNI_ERR");
  EXPECT_EQ(jni_result_name(-6), "JNI_EINVAL");
  EXPECT_EQ(jni_result_name(-42), "-42");
}

// Halves an even value and returns RuntimeNotFoundError for an odd one.
std::expected<int, LoaderError> half(int value) {
  if (value % 2 != 0) return std::unexpected(LoaderError::runtime_not_found());
  return value / 2;
}

// TRY gives back the value on success and otherwise leaves quarter at once with that error.
// quarter(8) halves 8 to 4 and 4 to 2, while quarter(6) halves 6 to 3 and then fails on 3.
std::expected<int, LoaderError> quarter(int value) {
  int halved = TRY(half(value));
  return TRY(half(halved));
}

TEST(Try, PropagatesTheFirstError) {
  EXPECT_EQ(quarter(8).value(), 2);
  EXPECT_EQ(quarter(6).error().kind(), LoaderErrorKind::RuntimeNotFoundError);
}

}  // namespace
}  // namespace kestovane
