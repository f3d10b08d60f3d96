/*
 * Tests a GameClassLoader class defined inside an in-process JVM, driving it through JNI with the
 * LoaderProbe helper. Each test builds a ZIP game pack in memory with ZipWriter. with_loader then
 * starts the VM on a worker thread, defines the class, creates an instance, gives it the pack and
 * runs the test's checks on that thread. The checks cover pack classes taking precedence over the
 * class path and being cached, names delegated to the parent, the order in which resources are
 * looked up, and packs that are damaged or not ZIP at all.
 */
#include <gtest/gtest.h>

#include "game_runtime/game_bootstrap.hpp"
#include "game_runtime/java_vm.hpp"
#include "game_runtime/jvm_test_support.hpp"
#include "support/temp_dir.hpp"

// GameClassLoader driven through JNI, in a VM whose class path holds the fixture JAR with
// its own src.Shared, src.OnlyOnClassPath and data/shared.txt. One VM per process.
namespace kestovane {
namespace {

using testing::java_string;

// These class files are placed in the pack; the tests tell them apart from the class path's own
// copies through origin().
std::string pack_class(const char* relative) {
  return testing::read_file(std::string(KESTOVANE_TEST_PACK_CLASSES "/") + relative);
}

// One GameClassLoader instance and the calls a test makes on it.
struct LoaderProbe {
  JNIEnv* env;
  jclass loader_class;
  // The instance that load, resource and the table checks use by default; other instances come
  // from instantiate.
  jobject loader;

  jobject instantiate() {
    jmethodID constructor = env->GetMethodID(loader_class, "<init>", "()V");
    return env->NewObject(loader_class, constructor);
  }

  // ASSERT inside this void helper ends only the helper, not the calling test.
  void set_game_pack(jobject instance, const std::vector<std::uint8_t>& pack) {
    jbyteArray array = env->NewByteArray(static_cast<jsize>(pack.size()));
    env->SetByteArrayRegion(array, 0, static_cast<jsize>(pack.size()), reinterpret_cast<const jbyte*>(pack.data()));
    auto given = call_set_game_pack(env, instance, array);
    ASSERT_TRUE(given) << given.error().debug();
  }

  // Calling loadClass sends the lookup through this loader. The loader must report failures itself
  // and return null rather than throw, which the EXPECT checks; clearing any pending exception
  // keeps later JNI calls usable.
  jclass load(const std::string& name) {
    jmethodID load_class = env->GetMethodID(loader_class, "loadClass", "(Ljava/lang/String;)Ljava/lang/Class;");
    auto loaded = static_cast<jclass>(env->CallObjectMethod(loader, load_class, java_string(env, name)));
    EXPECT_FALSE(env->ExceptionCheck()) << "loadClass threw for " << name;
    env->ExceptionClear();
    return loaded;
  }

  // Each fixture class has a static origin() that tells where its bytes came from.
  std::string origin(jclass loaded) {
    jmethodID origin = env->GetStaticMethodID(loaded, "origin", "()Ljava/lang/String;");
    return testing::native_string(env, static_cast<jstring>(env->CallStaticObjectMethod(loaded, origin)));
  }

  bool defined_by_this_loader(jclass loaded) {
    jclass class_class = env->FindClass("java/lang/Class");
    jmethodID get_loader = env->GetMethodID(class_class, "getClassLoader", "()Ljava/lang/ClassLoader;");
    // Compares by object identity with the probe's loader.
    return env->IsSameObject(env->CallObjectMethod(loaded, get_loader), loader);
  }

  std::optional<std::string> resource(const std::string& name) {
    jmethodID get_stream =
        env->GetMethodID(loader_class, "getResourceAsStream", "(Ljava/lang/String;)Ljava/io/InputStream;");
    jobject stream = env->CallObjectMethod(loader, get_stream, java_string(env, name));
    // A null stream means the resource was not found; otherwise the whole stream is read into a
    // string.
    if (stream == nullptr) return std::nullopt;
    jmethodID read_all = env->GetMethodID(env->GetObjectClass(stream), "readAllBytes", "()[B");
    auto bytes = static_cast<jbyteArray>(env->CallObjectMethod(stream, read_all));
    std::string data(static_cast<std::size_t>(env->GetArrayLength(bytes)), '\0');
    env->GetByteArrayRegion(bytes, 0, static_cast<jsize>(data.size()), reinterpret_cast<jbyte*>(data.data()));
    return data;
  }

  jobject table(jobject instance, const char* field) {
    // Reads a Hashtable field by name; the tests use classData, classCache and resourceData.
    jfieldID id = env->GetFieldID(loader_class, field, "Ljava/util/Hashtable;");
    return env->GetObjectField(instance, id);
  }

  bool table_has(const char* field, const std::string& key, jobject instance = nullptr) {
    // With no instance given, the probe's own loader is inspected.
    jobject hashtable = table(instance ? instance : loader, field);
    jmethodID contains = env->GetMethodID(env->GetObjectClass(hashtable), "containsKey", "(Ljava/lang/Object;)Z");
    return env->CallBooleanMethod(hashtable, contains, java_string(env, key));
  }

  int table_size(const char* field, jobject instance = nullptr) {
    jobject hashtable = table(instance ? instance : loader, field);
    return env->CallIntMethod(hashtable, env->GetMethodID(env->GetObjectClass(hashtable), "size", "()I"));
  }
};

// Starts the VM on a worker thread, defines the class, gives a first instance `pack` and
// runs `check` with it, still on that thread.
void with_loader(const std::vector<std::uint8_t>& pack, const std::function<void(LoaderProbe&)>& check) {
  testing::on_worker_thread([&] {
    auto started = start_java_vm(KESTOVANE_TEST_LIBJVM, std::string(KESTOVANE_TEST_CLASSPATH_JAR) + ":", {"-Xmx128m"});
    ASSERT_TRUE(started) << started.error().debug();
    JNIEnv* env = started->attachment.env();
    auto loader_class = define_game_class_loader(env);
    ASSERT_TRUE(loader_class) << loader_class.error().debug();
    // The loader is filled in afterwards because instantiate needs env and loader_class.
    LoaderProbe probe{env, *loader_class, nullptr};
    probe.loader = probe.instantiate();
    ASSERT_NE(probe.loader, nullptr);
    probe.set_game_pack(probe.loader, pack);
    check(probe);
  });
}

std::size_t occurrences(const std::string& text, const std::string& part) {
  std::size_t count = 0;
  // The search restarts one character after each match, so overlapping matches are counted too.
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
  return count;
}

TEST(GameClassLoader, ClassesInThePackWinOverTheClassPathAndAreCached) {
  auto pack = testing::ZipWriter().add("src/").add("src/Shared.class", pack_class("src/Shared.class")).finish();
  with_loader(pack, [](LoaderProbe& probe) {
    // Before loading, the pack's class bytes wait in classData under the dotted name.
    ASSERT_TRUE(probe.table_has("classData", "src.Shared"));

    jclass shared = probe.load("src.Shared");
    ASSERT_NE(shared, nullptr);
    EXPECT_EQ(probe.origin(shared), "game pack");
    EXPECT_TRUE(probe.defined_by_this_loader(shared));
    // Defining the class moves its entry from classData to classCache, and a second load returns
    // the same Class object.
    EXPECT_FALSE(probe.table_has("classData", "src.Shared"));
    EXPECT_TRUE(probe.table_has("classCache", "src.Shared"));
    EXPECT_TRUE(probe.env->IsSameObject(probe.load("src.Shared"), shared));

    jclass elsewhere = probe.load("src.OnlyOnClassPath");
    ASSERT_NE(elsewhere, nullptr);
    EXPECT_EQ(probe.origin(elsewhere), "class path");
    EXPECT_FALSE(probe.defined_by_this_loader(elsewhere));
    // Classes that come from the class path are not cached by this loader.
    EXPECT_FALSE(probe.table_has("classCache", "src.OnlyOnClassPath"));
  });
}

TEST(GameClassLoader, DelegatedNamesGoToTheParentAndAMissingClassIsPrintedAsNull) {
  // The pack's src.Shared bytes under a name the platform refuses to define.
  auto pack = testing::ZipWriter().add("java/lang/Sneaky.class", pack_class("src/Shared.class")).finish();
  with_loader(pack, [](LoaderProbe& probe) {
    jclass string_class = probe.load("java.lang.String");
    // The parent answers for java.lang.String, so the result is the same object that FindClass
    // returns.
    EXPECT_TRUE(probe.env->IsSameObject(string_class, probe.env->FindClass("java/lang/String")));

    jclass missing = nullptr;
    std::string printed = testing::captured_stderr([&] { missing = probe.load("java.lang.Nowhere"); });
    EXPECT_EQ(missing, nullptr);
    // A missing class gives null, with the exception line printed exactly twice.
    EXPECT_EQ(occurrences(printed, "java.lang.ClassNotFoundException: java.lang.Nowhere"), 2u) << printed;

    jclass sneaky = nullptr;
    printed = testing::captured_stderr([&] { sneaky = probe.load("java.lang.Sneaky"); });
    EXPECT_EQ(sneaky, nullptr);
    // The platform refuses to define a class in java.lang; even so, its entry is removed from
    // classData.
    EXPECT_NE(printed.find("java.lang.SecurityException: Prohibited package name: java.lang"), std::string::npos)
        << printed;
    EXPECT_FALSE(probe.table_has("classData", "java.lang.Sneaky"));
  });
}

TEST(GameClassLoader, ResourcesComeFromTheParentFirstThenThePack) {
  // The explicit length keeps the bytes after the embedded zero byte, which the C-string
  // constructor would drop.
  std::string picture("\x89PNG\r\n\x1a\n\0\xff", 10);
  auto pack = testing::ZipWriter()
                  .add("data/")
                  .add("data/shared.txt", "shared resource from the game pack")
                  .add("data/only-in-pack.txt", "only in the game pack")
                  .add("assets/images/")
                  .add("assets/images/logo.png", picture)
                  .add("empty-folder/")
                  .add(".class", "not really a class")
                  .add("Shout.CLASS", "a resource after all")
                  .finish();
  with_loader(pack, [&](LoaderProbe& probe) {
    // The class path copy wins over the pack's data/shared.txt.
    EXPECT_EQ(probe.resource("data/shared.txt"), "shared resource from the class path");
    EXPECT_EQ(probe.resource("data/only-in-pack.txt"), "only in the game pack");
    EXPECT_EQ(probe.resource("assets/images/logo.png"), picture);
    EXPECT_EQ(probe.resource("assets/images/logo.png"), picture) << "every call gives a fresh stream";
    // A folder entry yields an empty stream rather than none.
    EXPECT_EQ(probe.resource("empty-folder/"), "");
    EXPECT_EQ(probe.resource("no/such/resource"), std::nullopt);

    // Only the lowercase ".class" suffix marks a class: ".class" becomes a class with an empty
    // name, while "Shout.CLASS" stays a resource.
    EXPECT_TRUE(probe.table_has("classData", ""));
    EXPECT_TRUE(probe.table_has("resourceData", "Shout.CLASS"));
    EXPECT_FALSE(probe.table_has("resourceData", ".class"));
  });
}

TEST(GameClassLoader, ADamagedPackKeepsWhatCameBeforeTheDamageAndNonZipDataNothing) {
  auto whole = testing::ZipWriter().add("first.txt", "intact").add("second.txt", std::string(5000, 's')).finish();
  // The pack is cut off after 2000 bytes; the loader must keep first.txt, drop second.txt and
  // print a ZipException.
  std::vector<std::uint8_t> damaged(whole.begin(), whole.begin() + 2000);
  // The checks use fresh instances, so the first one gets an empty pack.
  with_loader({}, [&](LoaderProbe& probe) {
    jobject cut_short = probe.instantiate();
    std::string printed = testing::captured_stderr([&] { probe.set_game_pack(cut_short, damaged); });
    EXPECT_NE(printed.find("java.util.zip.ZipException"), std::string::npos) << printed;
    EXPECT_TRUE(probe.table_has("resourceData", "first.txt", cut_short));
    EXPECT_FALSE(probe.table_has("resourceData", "second.txt", cut_short));

    jobject not_zip = probe.instantiate();
    std::string text = "this is not a ZIP archive at all";
    probe.set_game_pack(not_zip, {text.begin(), text.end()});
    // Non-ZIP bytes are accepted without error but leave both tables empty.
    EXPECT_EQ(probe.table_size("classData", not_zip), 0);
    EXPECT_EQ(probe.table_size("resourceData", not_zip), 0);

    std::expected<void, JniError> initialized;
    // The call itself succeeds: the NullPointerException is caught and printed on the Java side.
    printed = testing::captured_stderr([&] { initialized = call_initialize(probe.env, not_zip, 10.0f); });
    EXPECT_TRUE(initialized) << initialized.error().debug();
    EXPECT_NE(printed.find("java.lang.NullPointerException"), std::string::npos) << printed;
  });
}

}  // namespace
}  // namespace kestovane
