#pragma once

#include <jni.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace kestovane::testing {

// A ZIP archive of stored entries, written by hand so that a test controls every name.
class ZipWriter {
 public:
  // A name ending in "/" is a directory entry and takes no data.
  ZipWriter& add(const std::string& name, const std::string& data = "");
  std::vector<std::uint8_t> finish() const;

 private:
  struct Entry {
    std::string name;
    std::string data;
  };
  std::vector<Entry> entries_;
};


// Runs `body` on a new thread and waits for it: the launcher starts the VM on a worker
// thread, never on the process's first thread.
void on_worker_thread(const std::function<void()>& body);

// Everything standard error receives while `body` runs, the VM's own output included.
std::string captured_stderr(const std::function<void()>& body);

// java.lang.String from and to UTF-8 text (no embedded NULs in tests).
jstring java_string(JNIEnv* env, const std::string& text);
std::string native_string(JNIEnv* env, jstring text);

// System.getProperty(name).
std::optional<std::string> system_property(JNIEnv* env, const std::string& name);

// Whether this thread is attached to the process's Java VM (false when there is none).
bool current_thread_attached();

}  // namespace kestovane::testing
