#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "shell/updater/updater.hpp"
#include "signing.hpp"
#include "support/fake_http_server.hpp"
#include "support/temp_dir.hpp"
#include "support/test_archive.hpp"
#include "updater_fixture.hpp"

namespace kestovane::testing {

inline constexpr std::string_view old_launcher = "#!/bin/sh\necho old launcher\n";

// A launcher installed in a folder of its own, its update server and its signing key. The
// new launcher in the packages is a real program (kestovane-sign), so that the test can run it.
struct InstallRoad {
  FakeHttpServer server;
  TempDir install_folder, scratch_parent;
  SigningKey key;
  std::filesystem::path executable = install_folder.write("kestovane", old_launcher);
  std::string new_launcher = testing::read_file(testing::sign_tool());
  UpdaterRecorder recorder;
  updater::Updater updater{settings(), recorder.page_emitter(), recorder.run_event_sink()};

  updater::UpdaterSettings settings() {
    updater::UpdaterSettings settings;
    settings.endpoints = {server.url() + "/loader/manifest.json"};
    settings.public_key = key.public_key_setting();
    settings.current_version = "1.0.6";
    settings.executable = executable;
    settings.platform_key = "linux-x86_64";
    settings.scratch_parent = scratch_parent.path();
    return settings;
  }

  std::string signature(const std::string& package) const { return to_base64(key.signature_file(package)); }

  void serve(const std::string& package, const std::string& signature, Reply reply = {}) {
    Reply manifest;
    manifest.body = nlohmann::json{{"version", "1.1.0"},
                                              {"notes", "New launcher"},
                                              {"platforms",
                                               {{"linux-x86_64",
                                                 {{"url", server.url() + "/packages/kestovane-1.1.0.zip"},
                                                  {"signature", signature}}}}}}
                        .dump();
    server.reply("/loader/manifest.json", manifest);
    reply.body = package;
    server.reply("/packages/kestovane-1.1.0.zip", reply);
  }

  // An install is taken only once the check has offered the update.
  void check_and_install() {
    updater.check();
    updater.wait_until_idle();
    updater.install();
    updater.wait_until_idle();
  }

  std::string package_with_launcher() const {
    return make_archive({file("README.txt", "Kestovane Loader 1.1.0"), file("bin/kestovane", new_launcher)}, Packing::Zip);
  }
};

}  // namespace kestovane::testing
