#pragma once

#include <jni.h>

#include <cstdint>
#include <expected>
#include <span>

#include "game_runtime/java_vm.hpp"
#include "loader_error/loader_error.hpp"

namespace kestovane {

// Defines GameClassLoader, hands it the game pack and lets it construct the main frame.
// The attachment ends (the thread detaches) before it returns, in every case.
std::expected<void, LoaderError> bootstrap_game(JvmAttachment attachment, std::span<const std::uint8_t> game_pack,
                                                float launcher_version);

// The class GameClassLoader, defined by the VM's bootstrap loader from the embedded bytes.
std::expected<jclass, JniError> define_game_class_loader(JNIEnv* env);

// loader.setGamePack(game_pack); an exception left pending is an error.
std::expected<void, JniError> call_set_game_pack(JNIEnv* env, jobject loader, jbyteArray game_pack);

// loader.initialize(version); an exception left pending is an error.
std::expected<void, JniError> call_initialize(JNIEnv* env, jobject loader, float version);

// Prints (through the VM) and clears a pending Java exception, if there is one.
void check_java_exception(JNIEnv* env);

}  // namespace kestovane
