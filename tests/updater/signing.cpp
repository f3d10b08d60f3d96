/*
 * Test helpers that make key pairs and signature files by running the build's own signing tool or
 * minisign through the shell. Each key lives in a temporary folder of its own, and Base64 uses
 * libsodium's standard alphabet. The constructor writes key.secret and key.pub, which
 * signature_file and public_key_setting then read.
 */
#include "signing.hpp"

#include <sodium.h>

#include <cstdio>
#include <stdexcept>

namespace kestovane::testing {
namespace {

std::string quoted(const std::filesystem::path& path) { return "'" + path.string() + "'"; }

}  // namespace

std::filesystem::path sign_tool() { return KESTOVANE_SIGN_TOOL; }

std::string run_command(const std::string& command) {
  // Appending 2>&1 puts the command's error text into the output, so a failure message carries it.
  FILE* pipe = ::popen((command + " 2>&1").c_str(), "r");
  if (pipe == nullptr) throw std::runtime_error("popen failed");
  std::string output;
  char buffer[4096];
  std::size_t read = 0;
  while ((read = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) output.append(buffer, read);
  // pclose gives the command's exit status; any value other than zero throws with the collected
  // output.
  int status = ::pclose(pipe);
  if (status != 0) throw std::runtime_error(command + " failed: " + output);
  return output;
}

SigningKey::SigningKey(Maker maker) : maker_(maker) {
  auto secret = quoted(folder_.path() / "key.secret"), pub = quoted(folder_.path() / "key.pub");
  if (maker_ == Maker::OurTool) {
    run_command(quoted(sign_tool()) + " generate " + secret + " " + pub);
  } else {
    run_command(std::string(KESTOVANE_MINISIGN) + " -G -W -s " + secret + " -p " + pub);
  }
}

std::string SigningKey::public_key_setting() const { return to_base64(read_file(folder_.path() / "key.pub")); }

std::string SigningKey::signature_file(const std::string& package, bool legacy) const {
  auto package_path = folder_.write("package.zip", package);
  auto secret = quoted(folder_.path() / "key.secret");
  if (maker_ == Maker::OurTool) {
    run_command(quoted(sign_tool()) + " sign " + (legacy ? "--legacy " : "") + secret + " " + quoted(package_path));
  } else {
    // Redirecting from /dev/null makes any read from standard input end at once, so the command
    // cannot sit waiting on the terminal.
    run_command(std::string(KESTOVANE_MINISIGN) + " -S " + (legacy ? "-l " : "") + "-s " + secret + " -m " +
                quoted(package_path) + " </dev/null");
  }
  // Both branches are read back from one place, the package path with .minisig appended.
  return read_file(package_path.string() + ".minisig");
}

std::string to_base64(const std::string& bytes) {
  // The encoded length counts a terminating NUL, which pop_back then removes. For example, 3 bytes
  // take 4 characters plus the NUL, so 5 are reserved and 4 are returned.
  std::string text(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(text.data(), text.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                    sodium_base64_VARIANT_ORIGINAL);
  text.pop_back();
  return text;
}

std::string from_base64(const std::string& text) {
  // Decoded bytes never outnumber the Base64 characters, so text.size() leaves enough room; length
  // then gives the real size.
  std::string bytes(text.size(), '\0');
  std::size_t length = 0;
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(bytes.data()), bytes.size(), text.data(), text.size(),
                        nullptr, &length, nullptr, sodium_base64_VARIANT_ORIGINAL) != 0) {
    throw std::runtime_error("not Base64: " + text);
  }
  bytes.resize(length);
  return bytes;
}

}  // namespace kestovane::testing
