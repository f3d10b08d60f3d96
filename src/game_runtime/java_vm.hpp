#pragma once

#include <jni.h>

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "loader_error/loader_error.hpp"

namespace kestovane {

// The calling thread's attachment to the Java VM. Ending it detaches the thread when the
// attachment was the one that attached it.
class JvmAttachment {
 public:
  JvmAttachment(JavaVM* vm, JNIEnv* env, bool detach_at_end) : vm_(vm), env_(env), detach_at_end_(detach_at_end) {}
  JvmAttachment(JvmAttachment&& other) noexcept;
  JvmAttachment& operator=(JvmAttachment&&) = delete;
  ~JvmAttachment();

  JNIEnv* env() const { return env_; }
  bool detaches_at_end() const { return detach_at_end_; }

 private:
  JavaVM* vm_;
  JNIEnv* env_;
  bool detach_at_end_;
};

struct StartedJavaVm {
  JavaVM* vm;
  JvmAttachment attachment;
};

// The VM's option texts for a VM that reads them in `charset`: the JVM arguments without the
// JNI hook names, then the class-path option when there is a class path. Fails at the first
// text with an embedded NUL, or one that cannot be carried in `charset`.
std::expected<std::vector<std::string>, JvmOptionError> build_jvm_options(std::string_view class_path,
                                                                          const std::vector<std::string>& jvm_arguments,
                                                                          const std::string& charset);

// Loads `jvm_library`, creates the Java VM with those options and attaches this thread.
// Runs once per process: a second VM cannot be created.
std::expected<StartedJavaVm, LoaderError> start_java_vm(const std::filesystem::path& jvm_library,
                                                        std::string_view class_path,
                                                        const std::vector<std::string>& jvm_arguments);

}  // namespace kestovane
