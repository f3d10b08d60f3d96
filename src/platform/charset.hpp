#pragma once

#include <expected>
#include <string>
#include <string_view>

// Texts in the character set of the process's locale, which a Java VM started in the
// process reads its options in.
namespace kestovane::platform {

// The character set of the locale that the environment selects (LC_ALL, LC_CTYPE, LANG),
// as the C library names it: "UTF-8", "ANSI_X3.4-1968" for C and POSIX, "ISO-8859-1", ...
// The process's locale is set from the environment on the way, exactly as the VM sets it
// when it starts, so the answer is the set the VM will read in.
std::string locale_charset();

// Whether `charset` names UTF-8.
bool is_utf8_charset(std::string_view charset);

// The UTF-8 `text` written in `charset`, no character replaced or approximated; otherwise
// why it cannot be.
std::expected<std::string, std::string> encode_text(std::string_view text, const std::string& charset);

// Success when every byte of `bytes` belongs to a character of `charset`, so that reading
// them in it and writing the characters back in it gives the same bytes; otherwise why not.
std::expected<void, std::string> check_readable(std::string_view bytes, const std::string& charset);

}  // namespace kestovane::platform
