/*
 * Runs the game's start inside a Java VM that is already running, through JNI. bootstrap_game
 * takes five steps in order: it defines the embedded GameClassLoader class, constructs an
 * instance, copies the game pack into a new Java byte array, then calls setGamePack and initialize
 * on that instance. When a JNI helper fails, it returns a JniError naming the call, and
 * bootstrap_game wraps that error in a LoaderError together with a text naming the step. After
 * most steps that succeed, check_java_exception prints and clears any exception left pending, so
 * the next step starts with none.
 */
#include "game_runtime/game_bootstrap.hpp"

#include <limits>
#include <string>

#include <fmt/format.h>

#include "game_runtime/game_class_loader_class.hpp"

namespace kestovane {
namespace {

JniError pending_exception(std::string call) { return JniError{JniError::Kind::PendingException, std::move(call)}; }
JniError null_result(std::string call) { return JniError{JniError::Kind::NullResult, std::move(call)}; }
// Names the lookup by method and signature, for example "initialize (F)V".
JniError method_lookup(const char* name, const char* signature) {
  return JniError{JniError::Kind::MethodLookup, fmt::format("{} {}", name, signature)};
}

LoaderError bootstrap_error(std::string_view step, JniError error) {
  return LoaderError::jvm_bootstrap(std::string(step), std::move(error));
}

// Uses the "()V" constructor, called with no arguments. The exception is checked before the null
// result, so a constructor that threw is reported as a pending exception.
std::expected<jobject, JniError> instantiate_game_class_loader(JNIEnv* env, jclass loader_class) {
  jmethodID constructor = env->GetMethodID(loader_class, "<init>", "()V");
  if (constructor == nullptr || env->ExceptionCheck()) return std::unexpected(method_lookup("<init>", "()V"));
  jobject loader = env->NewObjectA(loader_class, constructor, nullptr);
  if (env->ExceptionCheck()) return std::unexpected(pending_exception("NewObjectA"));
  if (loader == nullptr) return std::unexpected(null_result("NewObjectA"));
  return loader;
}

std::expected<jbyteArray, JniError> new_game_pack_array(JNIEnv* env, std::span<const std::uint8_t> game_pack) {
  // A Java array's length is a signed 32-bit number: a longer pack must not wrap around.
  if (game_pack.size() > static_cast<std::size_t>(std::numeric_limits<jsize>::max())) {
    return std::unexpected(JniError{JniError::Kind::Other,
                                    fmt::format("a game pack of {} bytes is too long for a Java array", game_pack.size())});
  }
  // After the check above, the size fits in a jsize. A pack of 3,000,000,000 bytes is refused
  // there rather than turning into a negative length.
  auto length = static_cast<jsize>(game_pack.size());
  jbyteArray array = env->NewByteArray(length);
  if (env->ExceptionCheck()) return std::unexpected(pending_exception("NewByteArray"));
  if (array == nullptr) return std::unexpected(null_result("NewByteArray"));
  // Copies every byte of the pack into the Java array, so the Java side works on its own copy.
  env->SetByteArrayRegion(array, 0, length, reinterpret_cast<const jbyte*>(game_pack.data()));
  return array;
}

std::expected<void, JniError> call_void_method(JNIEnv* env, jobject object, const char* name, const char* signature,
                                               jvalue argument) {
  // The method is looked up on the object's runtime class. That local class reference is deleted
  // on both the failure path and the success path.
  jclass object_class = env->GetObjectClass(object);
  jmethodID method = env->GetMethodID(object_class, name, signature);
  if (method == nullptr || env->ExceptionCheck()) {
    env->DeleteLocalRef(object_class);
    return std::unexpected(method_lookup(name, signature));
  }
  env->CallVoidMethodA(object, method, &argument);
  // The exception state is read right after the call, so the error belongs to CallVoidMethodA. The
  // cleanup below runs whether or not the call threw.
  bool threw = env->ExceptionCheck();
  env->DeleteLocalRef(object_class);
  if (threw) return std::unexpected(pending_exception(name));
  return {};
}

}  // namespace

std::expected<void, LoaderError> bootstrap_game(JvmAttachment attachment, std::span<const std::uint8_t> game_pack,
                                                float launcher_version) {
  // A failing step returns at once: an exception that made it fail stays pending, and the
  // attachment ends on the way out.
  JNIEnv* env = attachment.env();

  auto loader_class = define_game_class_loader(env);
  if (!loader_class) return std::unexpected(bootstrap_error("Failed to define bootstrapper", loader_class.error()));
  check_java_exception(env);

  auto loader = instantiate_game_class_loader(env, *loader_class);
  if (!loader) return std::unexpected(bootstrap_error("Failed to instantiate bootstrapper", loader.error()));

  auto array = new_game_pack_array(env, game_pack);
  if (!array) return std::unexpected(bootstrap_error("Failed to instantiate buffer array.", array.error()));
  check_java_exception(env);

  // The pack is handed to the loader before initialize receives the launcher version.
  auto given = call_set_game_pack(env, *loader, *array);
  if (!given) return std::unexpected(bootstrap_error("Failed to instantiate game pack.", given.error()));
  check_java_exception(env);

  auto initialized = call_initialize(env, *loader, launcher_version);
  if (!initialized) return std::unexpected(bootstrap_error("Failed to initialize game pack.", initialized.error()));
  check_java_exception(env);
  return {};
}

std::expected<jclass, JniError> define_game_class_loader(JNIEnv* env) {
  auto class_file = game_class_loader_class_file();
  // A null class loader makes DefineClass define the class in the VM's bootstrap loader.
  jclass loader_class = env->DefineClass("GameClassLoader", nullptr, reinterpret_cast<const jbyte*>(class_file.data()),
                                         static_cast<jsize>(class_file.size()));
  if (env->ExceptionCheck()) return std::unexpected(pending_exception("DefineClass"));
  if (loader_class == nullptr) return std::unexpected(null_result("DefineClass"));
  return loader_class;
}

std::expected<void, JniError> call_set_game_pack(JNIEnv* env, jobject loader, jbyteArray game_pack) {
  jvalue argument{};
  argument.l = game_pack;
  return call_void_method(env, loader, "setGamePack", "([B)V", argument);
}

std::expected<void, JniError> call_initialize(JNIEnv* env, jobject loader, float version) {
  jvalue argument{};
  argument.f = version;
  return call_void_method(env, loader, "initialize", "(F)V", argument);
}

void check_java_exception(JNIEnv* env) {
  // ExceptionOccurred returns a local reference to the throwable. It is deleted only after the
  // exception has been described and cleared. When nothing is pending, this function does nothing.
  jthrowable exception = env->ExceptionOccurred();
  if (exception == nullptr) return;
  env->ExceptionDescribe();
  env->ExceptionClear();
  env->DeleteLocalRef(exception);
}

}  // namespace kestovane
