/*
 * Reads minisign public-key and signature files, each handed over as the Base64 of the whole file,
 * and checks a package against them with libsodium's Ed25519. decode_base64 and lines_of remove
 * the outer encoding and split the lines. decode_signature_file and decode_public_key then pick
 * fixed-width fields out of the second line, and verify_signature ties the two together. A package
 * passes only if the key ids match, the signature holds over the package or its BLAKE2b-512 hash,
 * and the global signature holds over the signature bytes followed by the trusted comment.
 */
#include "shell/updater/signature.hpp"

#include <sodium.h>

#include <cstdlib>
#include <cstring>
#include <optional>
#include <vector>

namespace kestovane::updater {
namespace {

constexpr std::string_view untrusted_prefix = "untrusted comment: ";
constexpr std::string_view trusted_prefix = "trusted comment: ";

// Strict standard Base64 with padding; none for anything else, trailing bytes included.
std::optional<std::string> decode_base64(std::string_view text) {
  // Every 4 Base64 characters give at most 3 bytes, and the extra 3 leave room for a short last
  // group; e.g. 8 characters reserve 9 bytes before the string is cut to the decoded length.
  std::string bytes(text.size() / 4 * 3 + 3, '\0');
  std::size_t length = 0;
  const char* end = nullptr;
  int result = sodium_base642bin(reinterpret_cast<unsigned char*>(bytes.data()), bytes.size(), text.data(),
                                 text.size(), nullptr, &length, &end, sodium_base64_VARIANT_ORIGINAL);
  // With no characters to ignore, sodium_base642bin stops at the first one it cannot take and
  // reports it through end, so requiring end at the text's end also rejects a trailing newline or
  // space.
  if (result != 0 || end != text.data() + text.size()) return std::nullopt;
  bytes.resize(length);
  return bytes;
}

// The file's lines without their line ends, LF or CRLF.
std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> lines;
  // A final line end adds no empty line: "a\nb\n" gives two lines, "a" and "b", and "a\r\nb" gives
  // the same.
  while (!text.empty()) {
    auto end = text.find('\n');
    auto line = text.substr(0, end);
    if (line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

const unsigned char* bytes_of(std::string_view text) { return reinterpret_cast<const unsigned char*>(text.data()); }

struct SignatureFile {
  std::string algorithm;  // "Ed" or "ED"
  std::array<unsigned char, 8> key_id{};
  std::array<unsigned char, crypto_sign_BYTES> signature{};
  std::string trusted_comment;
  std::array<unsigned char, crypto_sign_BYTES> global_signature{};
};

std::expected<SignatureFile, std::string> decode_signature_file(std::string_view base64_file) {
  auto file = decode_base64(base64_file);
  if (!file) return std::unexpected(std::string("the signature is not Base64"));
  auto lines = lines_of(*file);
  // Only the first four lines are read (untrusted comment, signature line, trusted comment, global
  // signature); any further lines are ignored.
  if (lines.size() < 4) return std::unexpected(std::string("the signature file is missing lines"));
  if (!lines[0].starts_with(untrusted_prefix)) {
    return std::unexpected(std::string("the signature file does not start with an untrusted comment"));
  }

  auto line = decode_base64(lines[1]);
  if (!line) return std::unexpected(std::string("the signature line is not Base64"));
  SignatureFile decoded;
  // The line must be 2 algorithm bytes, the 8-byte key id and the 64-byte Ed25519 signature, 74
  // bytes in all; the fixed offsets in the memcpy calls below rely on this check.
  if (line->size() != 2 + decoded.key_id.size() + decoded.signature.size()) {
    return std::unexpected(std::string("the signature line has the wrong length"));
  }
  decoded.algorithm = line->substr(0, 2);
  if (decoded.algorithm != "Ed" && decoded.algorithm != "ED") {
    return std::unexpected(std::string("the signature's algorithm is unknown"));
  }
  std::memcpy(decoded.key_id.data(), line->data() + 2, decoded.key_id.size());
  std::memcpy(decoded.signature.data(), line->data() + 2 + decoded.key_id.size(), decoded.signature.size());

  if (!lines[2].starts_with(trusted_prefix)) {
    return std::unexpected(std::string("the signature file has no trusted comment"));
  }
  // The rest of the line is kept byte for byte, since the global signature is checked over exactly
  // these bytes.
  decoded.trusted_comment = lines[2].substr(trusted_prefix.size());

  auto global = decode_base64(lines[3]);
  if (!global) return std::unexpected(std::string("the global signature is not Base64"));
  if (global->size() != decoded.global_signature.size()) {
    return std::unexpected(std::string("the global signature has the wrong length"));
  }
  std::memcpy(decoded.global_signature.data(), global->data(), global->size());
  return decoded;
}

}  // namespace

std::expected<PublicKey, std::string> decode_public_key(std::string_view base64_file) {
  auto file = decode_base64(base64_file);
  if (!file) return std::unexpected(std::string("the public key is not Base64"));
  auto lines = lines_of(*file);
  if (lines.size() < 2) return std::unexpected(std::string("the public key file is missing lines"));
  if (!lines[0].starts_with(untrusted_prefix)) {
    return std::unexpected(std::string("the public key file does not start with an untrusted comment"));
  }
  auto line = decode_base64(lines[1]);
  if (!line) return std::unexpected(std::string("the public key line is not Base64"));
  PublicKey key;
  // 2 + 8 + 32 = 42 bytes; the offsets below depend on this length.
  if (line->size() != 2 + key.key_id.size() + key.key.size()) {
    return std::unexpected(std::string("the public key line has the wrong length"));
  }
  // Only "Ed" is accepted here, also for keys that verify signatures in the hashed "ED" form.
  if (!line->starts_with("Ed")) return std::unexpected(std::string("the public key's algorithm is unknown"));
  std::memcpy(key.key_id.data(), line->data() + 2, key.key_id.size());
  std::memcpy(key.key.data(), line->data() + 2 + key.key_id.size(), key.key.size());
  return key;
}

std::expected<void, std::string> verify_signature(std::string_view package, std::string_view signature,
                                                  const PublicKey& key) {
  // sodium_init returns 1 when libsodium is already set up, so calling it on every verification is
  // harmless; only a negative result aborts.
  if (sodium_init() < 0) std::abort();
  auto file = decode_signature_file(signature);
  if (!file) return std::unexpected(file.error());
  // Checking key ids first turns a package signed with some other key into a plain message rather
  // than a bare verification failure.
  if (file->key_id != key.key_id) {
    return std::unexpected(std::string("the package is signed with another key than the launcher's"));
  }

  // "ED" signs the package's BLAKE2b-512 hash, so that large packages need not be held twice.
  std::array<unsigned char, crypto_generichash_BYTES_MAX> hash{};
  // For "Ed" the signed message is the package itself; for "ED" the view is pointed at the 64-byte
  // hash, which stays alive in hash for the rest of the call.
  std::string_view message = package;
  if (file->algorithm == "ED") {
    crypto_generichash(hash.data(), hash.size(), bytes_of(package), package.size(), nullptr, 0);
    message = std::string_view(reinterpret_cast<const char*>(hash.data()), hash.size());
  }
  if (crypto_sign_verify_detached(file->signature.data(), bytes_of(message), message.size(), key.key.data()) != 0) {
    return std::unexpected(std::string("the package's signature does not verify"));
  }

  // The trusted comment is only trusted through the global signature over both.
  std::string global_message(reinterpret_cast<const char*>(file->signature.data()), file->signature.size());
  // The global message is the 64 raw signature bytes followed directly by the comment text, with
  // no separator.
  global_message += file->trusted_comment;
  if (crypto_sign_verify_detached(file->global_signature.data(), bytes_of(global_message), global_message.size(),
                                  key.key.data()) != 0) {
    return std::unexpected(std::string("the signature's trusted comment does not verify"));
  }
  return {};
}

}  // namespace kestovane::updater
