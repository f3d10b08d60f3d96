#include "platform/charset.hpp"

#include <iconv.h>
#include <langinfo.h>

#include <cerrno>
#include <clocale>
#include <cstdlib>
#include <memory>

namespace kestovane::platform {
namespace {

struct IconvCloser {
  void operator()(void* converter) const { iconv_close(static_cast<iconv_t>(converter)); }
};

enum class Failure { Unknown, NotInCharset, CutOff };

// One iconv call over what is left of the input (none: end the output's shift state),
// growing `out` until everything fits; errno when the call fails otherwise.
int convert_into(iconv_t converter, char** in, std::size_t* in_left, std::string& out, std::size_t& done) {
  while (true) {
    char* out_at = out.data() + done;
    std::size_t out_left = out.size() - done;
    std::size_t result = iconv(converter, in, in_left, &out_at, &out_left);
    done = out.size() - out_left;
    if (result != static_cast<std::size_t>(-1)) return 0;
    if (errno != E2BIG) return errno;
    out.resize(out.size() * 2);
  }
}

// `in` converted from `from` to `to`. No "//TRANSLIT" or "//IGNORE": a character that `to`
// lacks, or bytes that are no character of `from`, fail the whole conversion.
std::expected<std::string, Failure> convert(std::string_view in, const std::string& to, const std::string& from) {
  iconv_t opened = iconv_open(to.c_str(), from.c_str());
  if (opened == reinterpret_cast<iconv_t>(-1)) return std::unexpected(Failure::Unknown);
  std::unique_ptr<void, IconvCloser> converter(opened);

  std::string out(in.size() * 4 + 16, '\0');
  std::size_t done = 0;
  char* in_at = const_cast<char*>(in.data());  // iconv never writes through its input
  std::size_t in_left = in.size();
  int error = convert_into(opened, &in_at, &in_left, out, done);
  if (error == 0) error = convert_into(opened, nullptr, nullptr, out, done);
  if (error != 0) return std::unexpected(error == EINVAL ? Failure::CutOff : Failure::NotInCharset);
  out.resize(done);
  return out;
}

std::string unknown_text(const std::string& charset) { return "the character set " + charset + " is not known"; }

}  // namespace

std::string locale_charset() {
  // The VM calls setlocale(LC_ALL, "") as it starts and reads options in what that gives;
  // the same call here names the same set (also when the environment's locale does not
  // exist and the call changes nothing).
  std::setlocale(LC_ALL, "");
  return nl_langinfo(CODESET);
}

bool is_utf8_charset(std::string_view charset) {
  auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
  std::string name;
  for (char c : charset) {
    if (c != '-' && c != '_') name += lower(c);
  }
  return name == "utf8";
}

std::expected<std::string, std::string> encode_text(std::string_view text, const std::string& charset) {
  auto encoded = convert(text, charset, "UTF-8");
  if (encoded) return std::move(*encoded);
  switch (encoded.error()) {
    case Failure::Unknown: return std::unexpected(unknown_text(charset));
    case Failure::NotInCharset: return std::unexpected("a character cannot be written in " + charset);
    case Failure::CutOff: return std::unexpected(std::string("the text ends inside a character"));
  }
  std::abort();
}

std::expected<void, std::string> check_readable(std::string_view bytes, const std::string& charset) {
  auto read = convert(bytes, "UTF-8", charset);
  if (read) return {};
  switch (read.error()) {
    case Failure::Unknown: return std::unexpected(unknown_text(charset));
    case Failure::NotInCharset:
    case Failure::CutOff: return std::unexpected("bytes that are no character of " + charset);
  }
  std::abort();
}

}  // namespace kestovane::platform
