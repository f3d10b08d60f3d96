#include "game_runtime/java_vm.hpp"

#include <utility>

#include "loader_error/try.hpp"
#include "log/debug_form.hpp"
#include "log/log.hpp"
#include "platform/charset.hpp"
#include "platform/dynamic_library.hpp"

namespace kestovane {
namespace {

constexpr std::string_view log_target = "kestovane::game_runtime";

using CreateJavaVm = jint(JNICALL*)(JavaVM** vm, void** env, void* arguments);

// The JNI reads these names as function hooks whose address it takes from the option's
// extra information, which the launcher never gives.
bool is_hook_name(std::string_view entry) { return entry == "vfprintf" || entry == "abort" || entry == "exit"; }

// An option written in any set but UTF-8 may be at most this long.
constexpr std::size_t longest_converted_option = 1'048'576;

enum class OptionSource { Configured, ClassPath };

// The bytes of one option for a VM that reads them in `charset`. A configured option is a
// text and is written in that set. The class path names files by their bytes on disk; the
// VM reads those bytes in the set and writes them back in it when it opens the files, so
// they go unchanged, and only when the set reads every one of them.
std::expected<std::string, std::string> in_charset(std::string text, OptionSource source,
                                                   const std::string& charset) {
  if (platform::is_utf8_charset(charset)) return text;
  if (text.size() > longest_converted_option) {
    return std::unexpected(std::string("the option is longer than 1048576 bytes"));
  }
  if (source == OptionSource::Configured) return platform::encode_text(text, charset);
  TRY_VOID(platform::check_readable(text, charset));
  return text;
}

// The VM takes NUL-terminated texts, so one with a NUL inside cannot be passed; a single
// NUL at the very end is read as the terminator.
std::expected<std::string, JvmOptionError> option_text(std::string_view entry, OptionSource source,
                                                       const std::string& charset) {
  std::string_view text = entry;
  if (text.ends_with('\0')) text.remove_suffix(1);
  if (text.find('\0') != std::string_view::npos) {
    return std::unexpected(JvmOptionError{std::string(entry), "the option holds a NUL character"});
  }
  auto bytes = in_charset(std::string(text), source, charset);
  if (!bytes) return std::unexpected(JvmOptionError{std::string(entry), std::move(bytes).error()});
  return std::move(*bytes);
}

std::expected<void, JvmOptionError> append_option(std::vector<std::string>& options, std::string_view entry,
                                                  OptionSource source, const std::string& charset) {
  if (entry.empty() || entry == std::string_view("\0", 1)) {
    options.emplace_back();
    return {};
  }
  if (is_hook_name(entry)) return {};
  auto text = option_text(entry, source, charset);
  if (!text) return std::unexpected(std::move(text).error());
  options.push_back(std::move(*text));
  return {};
}

JvmStartupError startup_error(JvmStartupError::Kind kind, const std::filesystem::path& library, std::string detail) {
  return JvmStartupError{kind, library.string(), std::move(detail), 0};
}

// The creating thread is detached at once and attached again, so that the attachment that
// the bootstrap holds is an ordinary one that ends with it.
std::expected<JvmAttachment, LoaderError> reattach_current_thread(JavaVM* vm) {
  vm->DetachCurrentThread();
  JNIEnv* env = nullptr;
  if (vm->GetEnv(reinterpret_cast<void**>(&env), JNI_VERSION_1_1) == JNI_OK) return JvmAttachment(vm, env, false);
  jint result = vm->AttachCurrentThread(reinterpret_cast<void**>(&env), nullptr);
  if (result != JNI_OK) {
    return std::unexpected(
        LoaderError::jvm_instantiate(JniError{JniError::Kind::AttachFailed, "AttachCurrentThread", result}));
  }
  return JvmAttachment(vm, env, true);
}

}  // namespace

JvmAttachment::JvmAttachment(JvmAttachment&& other) noexcept
    : vm_(other.vm_), env_(other.env_), detach_at_end_(std::exchange(other.detach_at_end_, false)) {}

JvmAttachment::~JvmAttachment() {
  if (detach_at_end_) vm_->DetachCurrentThread();
}

std::expected<std::vector<std::string>, JvmOptionError> build_jvm_options(std::string_view class_path,
                                                                          const std::vector<std::string>& jvm_arguments,
                                                                          const std::string& charset) {
  std::vector<std::string> options;
  for (const auto& entry : jvm_arguments) {
    auto appended = append_option(options, entry, OptionSource::Configured, charset);
    if (!appended) return std::unexpected(std::move(appended).error());
  }
  if (class_path.empty()) return options;
  auto appended =
      append_option(options, "-Djava.class.path=" + std::string(class_path), OptionSource::ClassPath, charset);
  if (!appended) return std::unexpected(std::move(appended).error());
  return options;
}

std::expected<StartedJavaVm, LoaderError> start_java_vm(const std::filesystem::path& jvm_library,
                                                        std::string_view class_path,
                                                        const std::vector<std::string>& jvm_arguments) {
  // The options are built before anything is loaded.
  log::info(log_target, "JVM libjvm: {}", debug_path(jvm_library));
  auto options = build_jvm_options(class_path, jvm_arguments, platform::locale_charset());
  if (!class_path.empty()) {
    log::debug(log_target, "Initializing JVM with classpath: {} and arguments: {}", display_text(class_path),
               debug_text_list(jvm_arguments));
  }
  if (!options) return std::unexpected(LoaderError::jvm_argument_build(std::move(options).error()));

  // The texts live in `options` until the call has returned.
  std::vector<JavaVMOption> vm_options;
  for (auto& option : *options) vm_options.push_back(JavaVMOption{option.data(), nullptr});
  JavaVMInitArgs arguments{};
  arguments.version = JNI_VERSION_1_8;
  arguments.nOptions = static_cast<jint>(vm_options.size());
  arguments.options = vm_options.empty() ? nullptr : vm_options.data();
  arguments.ignoreUnrecognized = JNI_FALSE;

  // A failure from here to the VM's creation unloads the library again.
  auto library = platform::DynamicLibrary::load(jvm_library);
  if (!library) {
    return std::unexpected(LoaderError::jvm_startup(
        startup_error(JvmStartupError::Kind::LoadLibrary, jvm_library, std::move(library).error())));
  }
  auto entry_point = library->symbol("JNI_CreateJavaVM");
  if (!entry_point) {
    return std::unexpected(LoaderError::jvm_startup(
        startup_error(JvmStartupError::Kind::MissingEntryPoint, jvm_library, std::move(entry_point).error())));
  }

  // From here on the VM keeps its library loaded for the rest of the process.
  auto create_java_vm = reinterpret_cast<CreateJavaVm>(*entry_point);
  JavaVM* vm = nullptr;
  JNIEnv* env = nullptr;
  jint result = create_java_vm(&vm, reinterpret_cast<void**>(&env), &arguments);
  if (result != JNI_OK || vm == nullptr) {
    return std::unexpected(
        LoaderError::jvm_startup(JvmStartupError{JvmStartupError::Kind::CreateFailed, "", "", result}));
  }
  library->keep_loaded();

  auto attachment = reattach_current_thread(vm);
  if (!attachment) return std::unexpected(std::move(attachment).error());
  return StartedJavaVm{vm, std::move(*attachment)};
}

}  // namespace kestovane
