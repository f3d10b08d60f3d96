#pragma once

#include <filesystem>
#include <string>

#include "support/temp_dir.hpp"

namespace kestovane::testing {

// A key pair in a folder of its own, made by one of the two signing programs.
class SigningKey {
 public:
  enum class Maker { OurTool, Minisign };
  explicit SigningKey(Maker maker = Maker::OurTool);

  // Base64 of the public-key file: what the updater's settings hold.
  std::string public_key_setting() const;
  // The signature file over `package`, prehashed ("ED") or legacy ("Ed"), as written.
  std::string signature_file(const std::string& package, bool legacy = false) const;

 private:
  Maker maker_;
  TempDir folder_;
};

// Standard Base64, as the manifest carries a signature file.
std::string to_base64(const std::string& bytes);
std::string from_base64(const std::string& text);

// The output of a command run through the shell; fails the test when it exits non-zero.
std::string run_command(const std::string& command);

// The kestovane-sign program of this build.
std::filesystem::path sign_tool();

}  // namespace kestovane::testing
