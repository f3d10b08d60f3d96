/*
 * Checks signature and public-key parsing against files made by two real signing programs, and
 * checks that damaged or foreign files are refused. Helpers split a signature file into lines,
 * edit the decoded bytes of one Base64 line and join the lines back. Each refusal case therefore
 * damages one part of an otherwise valid file. Every signature reaches verify_signature
 * Base64-encoded once more, the way a manifest carries it.
 */
#include "shell/updater/signature.hpp"

#include <gtest/gtest.h>

#include <functional>

#include "signing.hpp"

namespace kestovane::updater {
namespace {

using testing::from_base64;
using testing::SigningKey;
using testing::to_base64;

// The package that every case signs and verifies; the 3000-byte tail of 'x' makes it several
// kilobytes long.
const std::string package = "PK\x03\x04 a launcher package, with a zero \0 byte inside" + std::string(3000, 'x');

// Splits at each '\n' and keeps no trailing empty line: "a\nb\n" and "a\nb" both give {"a", "b"},
// and an empty file gives none. A '\r' before a newline stays in its line.
std::vector<std::string> split_lines(const std::string& file) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < file.size()) {
    auto end = file.find('\n', start);
    lines.push_back(file.substr(start, end - start));
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return lines;
}

// Ends every line with '\n', so a newline-terminated file split by split_lines joins back to the
// same text.
std::string join_lines(const std::vector<std::string>& lines) {
  std::string file;
  for (const auto& line : lines) file += line + "\n";
  return file;
}

std::string with_crlf(const std::string& file) {
  std::string out;
  for (char c : file) out += c == '\n' ? std::string("\r\n") : std::string(1, c);
  return out;
}

// Changes the decoded bytes of one Base64 line of a file.
std::string edit_line_bytes(const std::string& file, std::size_t line, const std::function<void(std::string&)>& edit) {
  // lines.at throws for a line the file lacks, and from_base64 throws for a line that is not
  // Base64, so a case built from a malformed file fails loudly instead of testing something else.
  auto lines = split_lines(file);
  auto bytes = from_base64(lines.at(line));
  edit(bytes);
  lines[line] = to_base64(bytes);
  return join_lines(lines);
}

// A key that does not decode fails the test but still returns an empty PublicKey, so the remaining
// checks run and then fail against it.
PublicKey key_of(const SigningKey& signer) {
  auto key = decode_public_key(signer.public_key_setting());
  if (!key) ADD_FAILURE() << key.error();
  return key.value_or(PublicKey{});
}

TEST(Signature, VerifiesWhatOurToolAndMinisignSign) {
  struct Case {
    std::string name;
    SigningKey::Maker maker;
    bool legacy;
    bool crlf;
  };
  const std::vector<Case> cases{
      {"our tool, prehashed", SigningKey::Maker::OurTool, false, false},
      {"our tool, legacy", SigningKey::Maker::OurTool, true, false},
      {"our tool, prehashed, CRLF", SigningKey::Maker::OurTool, false, true},
      {"our tool, legacy, CRLF", SigningKey::Maker::OurTool, true, true},
      {"minisign, prehashed", SigningKey::Maker::Minisign, false, false},
      {"minisign, legacy", SigningKey::Maker::Minisign, true, false},
      {"minisign, prehashed, CRLF", SigningKey::Maker::Minisign, false, true},
      {"minisign, legacy, CRLF", SigningKey::Maker::Minisign, true, true},
  };
  // Both key pairs are made once and shared by their cases, since making each one runs an external
  // program.
  SigningKey ours(SigningKey::Maker::OurTool), minisign(SigningKey::Maker::Minisign);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const SigningKey& signer = c.maker == SigningKey::Maker::OurTool ? ours : minisign;
    std::string file = signer.signature_file(package, c.legacy);
    auto lines = split_lines(file);
    ASSERT_GE(lines.size(), 2u);
    // The second line decodes to bytes that start with the algorithm tag: "Ed" for legacy and "ED"
    // for prehashed.
    EXPECT_EQ(from_base64(lines[1]).substr(0, 2), c.legacy ? "Ed" : "ED");

    // The setting is Base64 of the whole key file. It is decoded so that CRLF line ends can go
    // into the file itself, then encoded again.
    std::string key_file = from_base64(signer.public_key_setting());
    if (c.crlf) {
      file = with_crlf(file);
      key_file = with_crlf(key_file);
    }
    auto key = decode_public_key(to_base64(key_file));
    ASSERT_TRUE(key) << key.error();
    auto verified = verify_signature(package, to_base64(file), *key);
    EXPECT_TRUE(verified) << verified.error();
  }
}

TEST(Signature, RefusesEveryDamagedOrForeignSignature) {
  SigningKey signer, stranger;
  const std::string file = signer.signature_file(package);
  const std::string foreign = stranger.signature_file(package);
  const PublicKey key = key_of(signer);

  struct Case {
    std::string name;
    std::string package;
    std::string signature;  // the manifest's value
  };
  auto b64 = [](const std::string& text) { return to_base64(text); };
  // The cases below treat lines[0] as the untrusted comment, lines[1] as the signature line,
  // lines[2] as the trusted comment and lines[3] as the global signature, and rebuild files from
  // them.
  auto lines = split_lines(file);
  std::string changed_package = package;
  // Flips the lowest bit of byte 10, so the package differs from the signed one by a single bit.
  changed_package[10] ^= 1;

  // In the key-id case, bytes 2 to 9 of our signature line are copied over the foreign one, so
  // only the key that signed differs.
  const std::vector<Case> cases{
      {"signed by another key", package, b64(foreign)},
      {"another key's signature under our key id", package,
       b64(edit_line_bytes(foreign, 1,
                           [&](std::string& bytes) { bytes.replace(2, 8, from_base64(lines[1]).substr(2, 8)); }))},
      {"changed package", changed_package, b64(file)},
      {"changed trusted comment", package, b64(join_lines({lines[0], lines[1], lines[2] + "x", lines[3]}))},
      {"trusted comment without its prefix", package,
       b64(join_lines({lines[0], lines[1], lines[2].substr(8), lines[3]}))},
      {"a prehashed signature passed off as legacy", package,
       b64(edit_line_bytes(file, 1, [](std::string& bytes) { bytes[1] = 'd'; }))},
      {"unknown algorithm", package, b64(edit_line_bytes(file, 1, [](std::string& bytes) { bytes[1] = 'X'; }))},
      {"outer text is not Base64", package, "not base64!"},
      {"outer Base64 with trailing bytes", package, b64(file) + "AA"},
      {"signature line is not Base64", package, b64(join_lines({lines[0], "%%%%", lines[2], lines[3]}))},
      {"signature line too short", package,
       b64(edit_line_bytes(file, 1, [](std::string& bytes) { bytes.pop_back(); }))},
      {"signature line too long", package, b64(edit_line_bytes(file, 1, [](std::string& bytes) { bytes += 'x'; }))},
      {"global signature too short", package,
       b64(edit_line_bytes(file, 3, [](std::string& bytes) { bytes.pop_back(); }))},
      {"global signature over something else", package,
       b64(join_lines({lines[0], lines[1], lines[2], split_lines(foreign)[3]}))},
      {"trusted comment missing", package, b64(join_lines({lines[0], lines[1], lines[3]}))},
      {"global signature missing", package, b64(join_lines({lines[0], lines[1], lines[2]}))},
      {"untrusted comment missing", package, b64(join_lines({lines[1], lines[2], lines[3]}))},
      {"empty", package, ""},
  };
  for (const auto& c : cases) {
    EXPECT_FALSE(verify_signature(c.package, c.signature, key)) << c.name;
  }
  // The undamaged file must still verify with the same key, so each refusal above comes from its
  // own damage and not from the key or the package.
  EXPECT_TRUE(verify_signature(package, b64(file), key)) << "the undamaged signature";
}

TEST(PublicKey, RefusesBrokenKeyFiles) {
  SigningKey signer;
  auto lines = split_lines(from_base64(signer.public_key_setting()));
  ASSERT_EQ(lines.size(), 2u);
  // key_line holds the decoded key line. The "RS" case replaces its first two bytes, and the "too
  // short" case drops its first byte.
  auto key_line = from_base64(lines[1]);
  for (const auto& [name, setting] : std::vector<std::pair<std::string, std::string>>{
           {"not Base64", "?" + signer.public_key_setting()},
           {"no key line", to_base64(lines[0] + "\n")},
           {"no comment", to_base64(lines[1] + "\n")},
           {"key line not Base64", to_base64(lines[0] + "\n" + "***\n")},
           {"key line too short", to_base64(lines[0] + "\n" + to_base64(key_line.substr(1)) + "\n")},
           {"not an Ed25519 key", to_base64(lines[0] + "\n" + to_base64("RS" + key_line.substr(2)) + "\n")},
       }) {
    EXPECT_FALSE(decode_public_key(setting)) << name;
  }
}

}  // namespace
}  // namespace kestovane::updater
