/*
 * Support code for the VM tests. It provides a writer of stored, uncompressed ZIP archives,
 * runners that put a body on a fresh thread or capture its standard error, JNI string conversions,
 * a System.getProperty call, and a check of whether the calling thread is attached to an existing
 * VM. ZipWriter only collects entries in add; finish lays out the whole archive from them.
 */
#include "game_runtime/jvm_test_support.hpp"

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <zlib.h>

#include <thread>

namespace kestovane::testing {
namespace {

// ZIP fields are little-endian: low byte first.
void put16(std::string& out, unsigned value) {
  out.push_back(static_cast<char>(value & 0xff));
  out.push_back(static_cast<char>((value >> 8) & 0xff));
}

// Two 16-bit halves, low half first, giving four little-endian bytes.
void put32(std::string& out, unsigned long value) {
  put16(out, value & 0xffff);
  put16(out, (value >> 16) & 0xffff);
}

}  // namespace

// Returns the writer so calls chain, as in throwing_game_pack.
ZipWriter& ZipWriter::add(const std::string& name, const std::string& data) {
  entries_.push_back({name, data});
  return *this;
}

// Each entry's local header and data go into archive, while its central directory record is built
// separately and appended after all entries, followed by the end record. For example, a first
// entry "src/" with no data takes a 30-byte header plus 4 name bytes, so the next entry's offset
// is 34.
std::vector<std::uint8_t> ZipWriter::finish() const {
  std::string archive;
  std::string directory;
  for (const auto& entry : entries_) {
    unsigned long crc = crc32(0L, reinterpret_cast<const Bytef*>(entry.data.data()), static_cast<uInt>(entry.data.size()));
    // Taken before the local header is written, so the directory record points at that header.
    unsigned long offset = archive.size();
    // Local header: version 2.0, no flags, stored, a fixed time stamp.
    put32(archive, 0x04034b50);
    put16(archive, 20);
    put16(archive, 0);
    put16(archive, 0);
    put16(archive, 0);
    put16(archive, 0x21);
    put32(archive, crc);
    // Compressed and uncompressed sizes are equal because the data is stored as it is.
    put32(archive, entry.data.size());
    put32(archive, entry.data.size());
    put16(archive, entry.name.size());
    put16(archive, 0);
    archive += entry.name;
    archive += entry.data;

    put32(directory, 0x02014b50);
    put16(directory, 20);
    put16(directory, 20);
    put16(directory, 0);
    put16(directory, 0);
    put16(directory, 0);
    put16(directory, 0x21);
    put32(directory, crc);
    put32(directory, entry.data.size());
    put32(directory, entry.data.size());
    put16(directory, entry.name.size());
    put16(directory, 0);
    put16(directory, 0);
    put16(directory, 0);
    put16(directory, 0);
    // External attributes: 0x10 for names ending in "/", 0 otherwise.
    put32(directory, entry.name.ends_with('/') ? 0x10 : 0);
    put32(directory, offset);
    directory += entry.name;
  }
  // Everything written so far is local entries, so the directory starts here.
  unsigned long directory_offset = archive.size();
  archive += directory;
  put32(archive, 0x06054b50);
  put16(archive, 0);
  put16(archive, 0);
  // Entry count on this disk, then in total; both are the same with a single disk.
  put16(archive, entries_.size());
  put16(archive, entries_.size());
  put32(archive, directory.size());
  put32(archive, directory_offset);
  put16(archive, 0);
  return {archive.begin(), archive.end()};
}

// join makes every write by body visible to the caller once this returns.
void on_worker_thread(const std::function<void()>& body) {
  std::thread worker(body);
  worker.join();
}

std::string captured_stderr(const std::function<void()>& body) {
  ::testing::internal::CaptureStderr();
  body();
  return ::testing::internal::GetCapturedStderr();
}

jstring java_string(JNIEnv* env, const std::string& text) { return env->NewStringUTF(text.c_str()); }

std::string native_string(JNIEnv* env, jstring text) {
  // A null jstring gives the marker text rather than a failed call.
  if (text == nullptr) return "<null>";
  const char* chars = env->GetStringUTFChars(text, nullptr);
  std::string result(chars);
  env->ReleaseStringUTFChars(text, chars);
  return result;
}

std::optional<std::string> system_property(JNIEnv* env, const std::string& name) {
  jclass system = env->FindClass("java/lang/System");
  jmethodID get_property = env->GetStaticMethodID(system, "getProperty", "(Ljava/lang/String;)Ljava/lang/String;");
  auto value = static_cast<jstring>(env->CallStaticObjectMethod(system, get_property, java_string(env, name)));
  if (value == nullptr) return std::nullopt;
  return native_string(env, value);
}

bool current_thread_attached() {
  // RTLD_NOLOAD returns a handle only if the VM library is already loaded, so this never loads it.
  // The handle still counts as a reference, hence the dlclose below.
  void* library = ::dlopen(KESTOVANE_TEST_LIBJVM, RTLD_NOW | RTLD_NOLOAD);
  if (library == nullptr) return false;
  using GetCreatedJavaVms = jint (*)(JavaVM**, jsize, jsize*);
  auto get_created = reinterpret_cast<GetCreatedJavaVms>(::dlsym(library, "JNI_GetCreatedJavaVMs"));
  JavaVM* vm = nullptr;
  jsize count = 0;
  bool attached = false;
  // Asks for at most one VM and requires that exactly one exists.
  if (get_created != nullptr && get_created(&vm, 1, &count) == JNI_OK && count == 1) {
    JNIEnv* env = nullptr;
    // GetEnv returns JNI_OK only for a thread that is attached.
    attached = vm->GetEnv(reinterpret_cast<void**>(&env), JNI_VERSION_1_1) == JNI_OK;
  }
  ::dlclose(library);
  return attached;
}

}  // namespace kestovane::testing
