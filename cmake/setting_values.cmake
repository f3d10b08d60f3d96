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

function(kestovane_check_address_count list expected_count name)
  list(LENGTH list count)
  if(NOT count EQUAL expected_count)
    message(FATAL_ERROR "${name} must hold ${expected_count} addresses separated by ';'")
  endif()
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

if(NOT KESTOVANE_UPDATE_PUBKEY MATCHES "^[A-Za-z0-9+/]+=?=?$")
  message(FATAL_ERROR "KESTOVANE_UPDATE_PUBKEY must be Base64 text")
endif()
foreach(address IN LISTS KESTOVANE_CONFIG_ENDPOINTS KESTOVANE_UPDATE_ENDPOINTS ITEMS
                "${KESTOVANE_DEFAULT_CONTENT_URL}" "${KESTOVANE_DEFAULT_RUNTIME_BASE}")
  if(NOT address MATCHES "^https?://")
    message(FATAL_ERROR "build setting address ${address} must begin with http:// or https://")
  endif()
endforeach()
kestovane_check_address_count("${KESTOVANE_CONFIG_ENDPOINTS}" 3 KESTOVANE_CONFIG_ENDPOINTS)
kestovane_check_address_count("${KESTOVANE_UPDATE_ENDPOINTS}" 2 KESTOVANE_UPDATE_ENDPOINTS)
