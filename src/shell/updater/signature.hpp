#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

// Signatures in the minisign format, verified with libsodium.
namespace kestovane::updater {

struct PublicKey {
  std::array<unsigned char, 8> key_id{};
  std::array<unsigned char, 32> key{};  // Ed25519
};

// The public key from the Base64 of a minisign public-key file (a comment line, then the
// Base64 of "Ed", the key id and the key).
std::expected<PublicKey, std::string> decode_public_key(std::string_view base64_file);

// Checks `signature`, the Base64 of a minisign signature file, over the whole `package`:
// the key ids match, the signature verifies over the package ("Ed") or its BLAKE2b-512
// hash ("ED"), and the global signature verifies over the signature and trusted comment.
std::expected<void, std::string> verify_signature(std::string_view package, std::string_view signature,
                                                  const PublicKey& key);

}  // namespace kestovane::updater
