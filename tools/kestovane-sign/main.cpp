// kestovane-sign: makes the key pair that signs launcher updates and signs update packages,
// in the minisign format, so that the signatures can also be checked with minisign itself.
//
//   kestovane-sign generate <secret-key-file> <public-key-file>
//   kestovane-sign sign [--legacy] [--comment <trusted comment>] <secret-key-file> <package>
//
// `generate` prints the public key as the build setting wants it (the Base64 of the key
// file); `sign` writes <package>.minisig and prints the manifest's `signature` value (the
// Base64 of that file). The secret key is stored unencrypted, like `minisign -G -W`: keep
// it off shared machines.
#include <fcntl.h>
#include <sodium.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace {

constexpr std::size_t key_id_size = 8;
// BLAKE2b's default output of 32 bytes.
constexpr std::size_t checksum_size = crypto_generichash_BYTES;
constexpr std::size_t salt_size = 32;
// sig_alg, kdf_alg, chk_alg, kdf salt, ops limit, memory limit, key id, secret key, checksum
constexpr std::size_t secret_key_size =
    2 + 2 + 2 + salt_size + 8 + 8 + key_id_size + crypto_sign_SECRETKEYBYTES + checksum_size;
// Offset of the key id in the secret-key blob: 2+2+2+32+8+8 = 54. The whole blob is 54 + 8 + 64 +
// 32 = 158 bytes.
constexpr std::size_t key_id_at = 2 + 2 + 2 + salt_size + 8 + 8;

using Bytes = std::vector<unsigned char>;

struct SecretKey {
  std::array<unsigned char, key_id_size> key_id{};
  std::array<unsigned char, crypto_sign_SECRETKEYBYTES> key{};
};

// Exit code 2 marks wrong usage, and `failure` returns 1.
int usage() {
  std::cerr << "usage: kestovane-sign generate <secret-key-file> <public-key-file>\n"
               "       kestovane-sign sign [--legacy] [--comment <trusted comment>] <secret-key-file> <package>\n";
  return 2;
}

int failure(const std::string& message) {
  std::cerr << "kestovane-sign: " << message << "\n";
  return 1;
}

void append(Bytes& bytes, const void* data, std::size_t size) {
  auto begin = static_cast<const unsigned char*>(data);
  bytes.insert(bytes.end(), begin, begin + size);
}

void append(Bytes& bytes, std::string_view text) { append(bytes, text.data(), text.size()); }

// The encoded length includes a terminating zero, which `pop_back` removes.
std::string base64(const void* data, std::size_t size) {
  std::string text(sodium_base64_ENCODED_LEN(size, sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(text.data(), text.size(), static_cast<const unsigned char*>(data), size,
                    sodium_base64_VARIANT_ORIGINAL);
  text.pop_back();  // the terminating zero
  return text;
}

std::string base64(const Bytes& bytes) { return base64(bytes.data(), bytes.size()); }

std::optional<Bytes> from_base64(std::string_view text) {
  // Each 4 characters decode to at most 3 bytes, plus 3 bytes of room. Example: 8 characters give
  // a 9-byte buffer, later cut to the real length.
  Bytes bytes(text.size() / 4 * 3 + 3);
  std::size_t length = 0;
  const char* end = nullptr;
  // The `end` check refuses input where decoding stopped early, such as trailing spaces. Padding
  // is required, because the original variant is used.
  if (sodium_base642bin(bytes.data(), bytes.size(), text.data(), text.size(), nullptr, &length, &end,
                        sodium_base64_VARIANT_ORIGINAL) != 0 ||
      end != text.data() + text.size()) {
    return std::nullopt;
  }
  bytes.resize(length);
  return bytes;
}

// The key id as minisign prints it: the eight bytes as one little-endian number in hex.
std::string key_id_hex(const std::array<unsigned char, key_id_size>& key_id) {
  std::string hex;
  char digits[3];
  // Walks from the last byte to the first. Example: bytes 01 02 .. 08 print as "0807060504030201".
  for (std::size_t i = key_id.size(); i-- > 0;) {
    std::snprintf(digits, sizeof digits, "%02X", key_id[i]);
    hex += digits;
  }
  return hex;
}

std::optional<std::string> read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // Only a read error counts as failure; an empty file is returned as empty content.
  if (in.bad()) return std::nullopt;
  return content;
}

// Creates a new file with `mode`; an existing file is never overwritten, so a second
// `generate` cannot destroy the key that signs the updates in the field.
bool write_new_file(const std::filesystem::path& path, std::string_view content, mode_t mode) {
  // O_EXCL makes the open fail when the path already exists.
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL, mode);
  if (fd < 0) return false;
  bool ok = ::write(fd, content.data(), content.size()) == static_cast<ssize_t>(content.size());
  // The result of fsync is combined with that of the write, so a failure in either is reported.
  ok = ::fsync(fd) == 0 && ok;
  return ::close(fd) == 0 && ok;
}

bool write_file(const std::filesystem::path& path, std::string_view content) {
  // Truncates, so an existing .minisig for the package is replaced.
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(content.data(), static_cast<std::streamsize>(content.size()));
  return static_cast<bool>(out.flush());
}

// Checksum over "Ed", the key id and the secret key, with unkeyed BLAKE2b. It is the same value
// that `load_secret_key` compares against.
std::array<unsigned char, checksum_size> secret_key_checksum(const SecretKey& secret) {
  Bytes checked;
  append(checked, "Ed");
  append(checked, secret.key_id.data(), secret.key_id.size());
  append(checked, secret.key.data(), secret.key.size());
  std::array<unsigned char, checksum_size> checksum{};
  crypto_generichash(checksum.data(), checksum.size(), checked.data(), checked.size(), nullptr, 0);
  return checksum;
}

int generate(const std::filesystem::path& secret_path, const std::filesystem::path& public_path) {
  SecretKey secret;
  std::array<unsigned char, crypto_sign_PUBLICKEYBYTES> public_key{};
  // Every secret key that is created gets a new random key id, which is the one shown in the
  // public key's comment.
  crypto_sign_keypair(public_key.data(), secret.key.data());
  randombytes_buf(secret.key_id.data(), secret.key_id.size());

  // An unencrypted key: no key derivation, so its salt and limits stay zero.
  Bytes secret_line;
  // The layout is the signature algorithm "Ed", a zero key-derivation algorithm, and the checksum
  // algorithm "B2".
  append(secret_line, "Ed");
  append(secret_line, "\0\0", 2);
  append(secret_line, "B2");
  // Zeroes the salt and the two 8-byte limits.
  secret_line.resize(secret_line.size() + salt_size + 8 + 8, 0);
  append(secret_line, secret.key_id.data(), secret.key_id.size());
  append(secret_line, secret.key.data(), secret.key.size());
  auto checksum = secret_key_checksum(secret);
  append(secret_line, checksum.data(), checksum.size());

  Bytes public_line;
  append(public_line, "Ed");
  append(public_line, secret.key_id.data(), secret.key_id.size());
  append(public_line, public_key.data(), public_key.size());

  std::string secret_file = "untrusted comment: minisign secret key\n" + base64(secret_line) + "\n";
  std::string public_file =
      "untrusted comment: minisign public key " + key_id_hex(secret.key_id) + "\n" + base64(public_line) + "\n";
  // The raw key bytes are wiped once they are encoded. `secret_file` still holds them, in Base64,
  // until it is written.
  sodium_memzero(secret_line.data(), secret_line.size());
  sodium_memzero(secret.key.data(), secret.key.size());

  // The secret file is written first, with owner-only permissions. If the public file cannot be
  // created afterwards, the secret file stays on disk, and a rerun stops until it is removed.
  if (!write_new_file(secret_path, secret_file, 0600)) {
    sodium_memzero(secret_file.data(), secret_file.size());
    return failure("cannot create " + secret_path.string() + " (it must not exist yet)");
  }
  sodium_memzero(secret_file.data(), secret_file.size());
  if (!write_new_file(public_path, public_file, 0644)) {
    return failure("cannot create " + public_path.string() + " (it must not exist yet)");
  }
  // Prints the Base64 of the whole public-key file text, both lines included.
  std::cout << base64(public_file.data(), public_file.size()) << "\n";
  return 0;
}

std::optional<SecretKey> load_secret_key(const std::filesystem::path& path, std::string& error) {
  auto file = read_file(path);
  if (!file) {
    error = "cannot read " + path.string();
    return std::nullopt;
  }
  std::string_view text = *file;
  // The first line is the untrusted comment and the key is on the second line; a CR is dropped so
  // that files with CRLF line endings also load.
  auto first_end = text.find('\n');
  if (first_end == std::string_view::npos) {
    error = path.string() + " is not a minisign secret key";
    return std::nullopt;
  }
  std::string_view line = text.substr(first_end + 1);
  line = line.substr(0, line.find('\n'));
  if (line.ends_with('\r')) line.remove_suffix(1);

  auto bytes = from_base64(line);
  // Needs exactly 158 bytes, with "Ed" at offset 0 and "B2" at offset 4.
  if (!bytes || bytes->size() != secret_key_size || std::memcmp(bytes->data(), "Ed", 2) != 0 ||
      std::memcmp(bytes->data() + 4, "B2", 2) != 0) {
    error = path.string() + " is not a minisign secret key";
    return std::nullopt;
  }
  // Bytes 2 and 3 name the key-derivation algorithm, and only zero, meaning no password, is
  // supported.
  if (std::memcmp(bytes->data() + 2, "\0\0", 2) != 0) {
    error = path.string() + " is encrypted; make the key without a password (minisign -G -W)";
    return std::nullopt;
  }
  SecretKey secret;
  std::memcpy(secret.key_id.data(), bytes->data() + key_id_at, key_id_size);
  std::memcpy(secret.key.data(), bytes->data() + key_id_at + key_id_size, secret.key.size());
  // minisign leaves the checksum of a key without a password zero.
  const unsigned char* stored = bytes->data() + key_id_at + key_id_size + secret.key.size();
  // Both a zero checksum and a matching one are accepted.
  bool intact = sodium_is_zero(stored, checksum_size) ||
                sodium_memcmp(secret_key_checksum(secret).data(), stored, checksum_size) == 0;
  // Wipes the decoded copy whatever the outcome, before returning.
  sodium_memzero(bytes->data(), bytes->size());
  if (!intact) {
    error = path.string() + " is damaged: its checksum does not match";
    return std::nullopt;
  }
  return secret;
}

int sign(const std::filesystem::path& secret_path, const std::filesystem::path& package_path, bool legacy,
         std::optional<std::string> comment) {
  std::string error;
  auto secret = load_secret_key(secret_path, error);
  if (!secret) return failure(error);
  auto package = read_file(package_path);
  if (!package) return failure("cannot read " + package_path.string());

  // `--comment` replaces the default text entirely. The default reads
  // "timestamp:<seconds>\tfile:<name>" and adds "\thashed" unless --legacy is given.
  std::string trusted_comment = comment.value_or(
      "timestamp:" + std::to_string(std::time(nullptr)) + "\tfile:" + package_path.filename().string() +
      (legacy ? "" : "\thashed"));
  // The comment is stored on a single line after "trusted comment: ", so a line break would split
  // the file.
  if (trusted_comment.find_first_of("\r\n") != std::string::npos) {
    return failure("the trusted comment must be one line");
  }

  // Prehashed ("ED") signs the package's BLAKE2b-512 hash, legacy ("Ed") the package itself.
  Bytes message;
  if (legacy) {
    append(message, *package);
  } else {
    // crypto_generichash_BYTES_MAX is 64 bytes, which makes this BLAKE2b-512.
    message.resize(crypto_generichash_BYTES_MAX);
    crypto_generichash(message.data(), message.size(), reinterpret_cast<const unsigned char*>(package->data()),
                       package->size(), nullptr, 0);
  }
  std::array<unsigned char, crypto_sign_BYTES> signature{};
  crypto_sign_detached(signature.data(), nullptr, message.data(), message.size(), secret->key.data());

  // The global signature covers the package signature followed by the trusted comment, so neither
  // can be changed alone.
  Bytes global_message;
  append(global_message, signature.data(), signature.size());
  append(global_message, trusted_comment);
  std::array<unsigned char, crypto_sign_BYTES> global_signature{};
  crypto_sign_detached(global_signature.data(), nullptr, global_message.data(), global_message.size(),
                       secret->key.data());
  // The key is wiped only after both signatures are made.
  sodium_memzero(secret->key.data(), secret->key.size());

  Bytes signature_line;
  // The tag tells a verifier whether the raw package ("Ed") or its hash ("ED") was signed; it must
  // match the branch above.
  append(signature_line, legacy ? "Ed" : "ED");
  append(signature_line, secret->key_id.data(), secret->key_id.size());
  append(signature_line, signature.data(), signature.size());
  std::string signature_file = "untrusted comment: signature from kestovane-sign secret key\n" +
                               base64(signature_line) + "\ntrusted comment: " + trusted_comment + "\n" +
                               base64(global_signature.data(), global_signature.size()) + "\n";

  // Appends to the full name. Example: app.zip becomes app.zip.minisig.
  std::filesystem::path signature_path = package_path;
  signature_path += ".minisig";
  if (!write_file(signature_path, signature_file)) return failure("cannot write " + signature_path.string());
  std::cout << base64(signature_file.data(), signature_file.size()) << "\n";
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  // libsodium must be initialised before any key, random or hash call.
  if (sodium_init() < 0) return failure("libsodium cannot start");
  std::vector<std::string> arguments(argv + 1, argv + argc);
  if (arguments.empty()) return usage();

  if (arguments[0] == "generate") {
    if (arguments.size() != 3) return usage();
    return generate(arguments[1], arguments[2]);
  }
  if (arguments[0] != "sign") return usage();

  bool legacy = false;
  std::optional<std::string> comment;
  std::vector<std::string> files;
  // Options and file names may be mixed in any order. A trailing "--comment" with no value counts
  // as a file, so "sign key pkg --comment" has three files and ends in usage.
  for (std::size_t i = 1; i < arguments.size(); ++i) {
    if (arguments[i] == "--legacy") {
      legacy = true;
    } else if (arguments[i] == "--comment" && i + 1 < arguments.size()) {
      comment = arguments[++i];
    } else {
      files.push_back(arguments[i]);
    }
  }
  if (files.size() != 2) return usage();
  return sign(files[0], files[1], legacy, comment);
}
