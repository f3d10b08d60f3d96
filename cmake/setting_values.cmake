# The build settings' defaults and the rules that a value given on the command line must
# keep. Configure includes this file; it also runs alone, so that a maker can check the
# values of a release build before configuring one:
#   cmake -DKESTOVANE_UPDATE_PUBKEY=... -P cmake/setting_values.cmake
# Either way, a broken rule ends the run with a message that names the setting.

set(KESTOVANE_CONFIG_ENDPOINTS
  "https://127.0.0.1:6443/loader/config.json;http://127.0.0.1:6500/loader-config/;https://127.0.0.1:6444/scl/fi/k3st0v4n3c0nf1gl1nk0a/config.json?rlkey=abcdefghijklmnopqrstuvwxy&raw=1"
  CACHE STRING "The three loader configuration endpoints, in order, separated by ';'")
set(KESTOVANE_DEFAULT_CONTENT_URL "http://127.0.0.1:6500"
  CACHE STRING "The url of the default configuration's content server")
set(KESTOVANE_DEFAULT_RUNTIME_BASE "http://127.0.0.1:6501"
  CACHE STRING "The Java runtime download host of the default configuration")
set(KESTOVANE_USER_AGENT
  "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/120.0.0.10 Safari/537.36"
  CACHE STRING "The fixed User-Agent: exactly 112 bytes of printable ASCII")
set(KESTOVANE_GAME_PACK_KEY "4b6573746f76616e654c6472"
  CACHE STRING "The 12-byte game-pack key as 24 hexadecimal digits")
set(KESTOVANE_UPDATE_ENDPOINTS
  "https://127.0.0.1:6443/loader/manifest.json;https://127.0.0.1:6444/scl/fi/k3st0v4n3upd4t3l1nk0a/manifest.json?rlkey=abcdefghijklmnopqrstuvwxy&raw=1"
  CACHE STRING "The two update manifest endpoints, in order, separated by ';'")
set(KESTOVANE_UPDATE_PUBKEY
  "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXkgMzAxRjJGNzJDNTNBN0M0RgpSV1JQZkRyRmNpOGZNSlRML2lIb2xnOWxONG1FeGpsWjBVaThPNWJ5aE5ZL1pWQWVmSEpJZ1YvNQo="
  CACHE STRING "Base64 of the minisign public-key file that signs launcher updates")

# The list setting `name` holds `expected_count` addresses, each beginning with http:// or
# https://. The header takes every element that foreach gives, empty ones too, so the count
# is foreach's: list(LENGTH) drops empty elements or counts them depending on the policies
# of the run (cmake -P alone sets none). An empty element is refused before the count, so
# a value that a stray ';' spoils is shown as that, not as a wrong count.
function(kestovane_check_address_list name expected_count)
  set(count 0)
  foreach(address IN LISTS ${name})
    math(EXPR count "${count} + 1")
    if(address STREQUAL "")
      message(FATAL_ERROR "${name} address ${count} \"\" is empty (a ';' at the start or the end of the value, or two together): each of its ${expected_count} addresses must begin with http:// or https://")
    endif()
    if(NOT address MATCHES "^https?://")
      message(FATAL_ERROR "${name} address ${count} \"${address}\" must begin with http:// or https://")
    endif()
  endforeach()
  if(NOT count EQUAL expected_count)
    message(FATAL_ERROR "${name} must hold ${expected_count} addresses separated by ';' (it holds ${count})")
  endif()
endfunction()

# The setting `name` holds one address, beginning with http:// or https://. The header
# takes its whole value as that address, so a ';' in it would build a launcher that asks
# for one address made of two.
function(kestovane_check_one_address name)
  set(address "${${name}}")
  if(address MATCHES ";")
    message(FATAL_ERROR "${name} holds one address and takes no ';': \"${address}\"")
  endif()
  if(NOT address MATCHES "^https?://")
    message(FATAL_ERROR "${name} address \"${address}\" must begin with http:// or https://")
  endif()
endfunction()

# The bytes that strict, padded Base64 `text` stands for, as " 75 6e ... " (lower-case hex,
# each byte between spaces, so that a search for " 0a " finds only whole bytes), or an
# empty string when it is not such Base64. coreutils' decoder skips line ends, takes some
# unpadded input and ignores the spare bits of the last character, where the launcher's
# decoder refuses all three, hence the form checks before it: before "==" the character
# leaves its last four bits zero, before "=" its last two.
function(kestovane_base64_bytes text out)
  set(${out} "" PARENT_SCOPE)
  string(LENGTH "${text}" length)
  math(EXPR remainder "${length} % 4")
  if(length EQUAL 0 OR NOT remainder EQUAL 0 OR NOT text MATCHES "^[A-Za-z0-9+/]+=?=?$")
    return()
  endif()
  if(NOT text MATCHES "([^=]|[AEIMQUYcgkosw048]=|[AQgw]==)$")
    return()
  endif()
  execute_process(COMMAND ${CMAKE_COMMAND} -E echo_append "${text}"
                  COMMAND base64 -d
                  COMMAND od -An -v -tx1
                  OUTPUT_VARIABLE hex RESULTS_VARIABLE results ERROR_QUIET)
  if(NOT results STREQUAL "0;0;0")
    return()
  endif()
  string(REGEX REPLACE "[ \n]+" " " hex " ${hex} ")
  set(${out} "${hex}" PARENT_SCOPE)
endfunction()

# The launcher reads the key as the updater's key file: an "untrusted comment: " line, then
# a line with the Base64 of "Ed", the 8-byte key id and the 32-byte Ed25519 key. A value
# that is not such a file builds a launcher that refuses every update, so it is refused
# here, where the maker sees it. The lines are split as the launcher splits them: a line
# ends at a line feed or at the end of the file, a carriage return before its end is
# dropped, and lines after the key line are not read.
function(kestovane_check_update_key value)
  set(refusal "KESTOVANE_UPDATE_PUBKEY must be the Base64 of a minisign public-key file (as kestovane-sign generate prints it)")
  kestovane_base64_bytes("${value}" file)
  if(file STREQUAL "")
    message(FATAL_ERROR "${refusal}: the value is not Base64")
  endif()
  string(HEX "untrusted comment: " comment_hex)
  string(REGEX REPLACE "(..)" " \\1" comment_bytes "${comment_hex}")
  string(FIND "${file}" "${comment_bytes} " comment_at)
  string(FIND "${file}" " 0a " first_end)
  if(NOT comment_at EQUAL 0)
    message(FATAL_ERROR "${refusal}: its first line is not an \"untrusted comment: \" line")
  endif()
  if(first_end EQUAL -1)
    message(FATAL_ERROR "${refusal}: its first line is not an \"untrusted comment: \" line ended by a line feed: the file is one line, with no key line after it")
  endif()
  math(EXPR second_start "${first_end} + 3")
  string(SUBSTRING "${file}" ${second_start} -1 rest)
  # `rest` ends in a space, so this puts a line feed after its last byte: a key line at the
  # end of the file ends there.
  string(FIND "${rest}0a " " 0a " second_end)
  string(SUBSTRING "${rest}" 0 ${second_end} key_line_bytes)
  string(REGEX REPLACE " 0d$" "" key_line_bytes "${key_line_bytes}")
  # The 56 Base64 characters of 42 bytes (three places a byte here), nothing else.
  string(LENGTH "${key_line_bytes}" key_line_length)
  if(NOT key_line_length EQUAL 168 OR NOT key_line_bytes MATCHES "^( (2b|2f|3[0-9]|4[1-9a-f]|5[0-9a]|6[1-9a-f]|7[0-9a]))+$")
    message(FATAL_ERROR "${refusal}: its second line is not the Base64 of a 42-byte key line")
  endif()
  string(REPLACE " " "" key_line_hex "${key_line_bytes}")
  kestovane_hex_text("${key_line_hex}" key_line)
  kestovane_base64_bytes("${key_line}" key)
  if(NOT key MATCHES "^ 45 64 ")
    message(FATAL_ERROR "${refusal}: its key line does not begin with \"Ed\"")
  endif()
endfunction()

# The text of printable ASCII bytes given in hex.
function(kestovane_hex_text hex out)
  string(REGEX MATCHALL ".." bytes "${hex}")
  set(text "")
  foreach(byte IN LISTS bytes)
    math(EXPR code "0x${byte}")
    string(ASCII ${code} character)
    string(APPEND text "${character}")
  endforeach()
  set(${out} "${text}" PARENT_SCOPE)
endfunction()

string(LENGTH "${KESTOVANE_USER_AGENT}" ua_length)
if(NOT ua_length EQUAL 112 OR NOT KESTOVANE_USER_AGENT MATCHES "^[ -~]+$")
  message(FATAL_ERROR "KESTOVANE_USER_AGENT must be exactly 112 bytes of printable ASCII (it has ${ua_length})")
endif()
if(NOT KESTOVANE_GAME_PACK_KEY MATCHES "^[0-9a-fA-F]+$")
  message(FATAL_ERROR "KESTOVANE_GAME_PACK_KEY must be 24 hexadecimal digits")
endif()
string(LENGTH "${KESTOVANE_GAME_PACK_KEY}" key_length)
if(NOT key_length EQUAL 24)
  message(FATAL_ERROR "KESTOVANE_GAME_PACK_KEY must be 24 hexadecimal digits")
endif()

kestovane_check_update_key("${KESTOVANE_UPDATE_PUBKEY}")
kestovane_check_address_list(KESTOVANE_CONFIG_ENDPOINTS 3)
kestovane_check_address_list(KESTOVANE_UPDATE_ENDPOINTS 2)
kestovane_check_one_address(KESTOVANE_DEFAULT_CONTENT_URL)
kestovane_check_one_address(KESTOVANE_DEFAULT_RUNTIME_BASE)
