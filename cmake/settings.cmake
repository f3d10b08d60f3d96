# Build settings: the maker's addresses, the fixed User-Agent, the game-pack key and the
# update-signing public key. The defaults point at loopback so that no build ever reaches
# a real server by accident; a release build sets the maker's values on the command line.

include(${CMAKE_CURRENT_LIST_DIR}/setting_values.cmake)

# The application's identifier: the name of its desktop entry and icons, and the window's
# application id and class.
set(KESTOVANE_APPLICATION_ID "com.kestovane")

# A C++ string literal body for a value that may hold quotes or backslashes.
function(kestovane_cxx_string out value)
  string(REPLACE "\\" "\\\\" value "${value}")
  string(REPLACE "\"" "\\\"" value "${value}")
  set(${out} "\"${value}\"" PARENT_SCOPE)
endfunction()

function(kestovane_cxx_string_list out list)
  set(items "")
  foreach(item IN LISTS list)
    kestovane_cxx_string(literal "${item}")
    list(APPEND items "${literal}")
  endforeach()
  list(JOIN items ", " joined)
  set(${out} "${joined}" PARENT_SCOPE)
endfunction()

kestovane_cxx_string_list(KESTOVANE_CONFIG_ENDPOINTS_CXX "${KESTOVANE_CONFIG_ENDPOINTS}")
kestovane_cxx_string_list(KESTOVANE_UPDATE_ENDPOINTS_CXX "${KESTOVANE_UPDATE_ENDPOINTS}")
kestovane_cxx_string(KESTOVANE_DEFAULT_CONTENT_URL_CXX "${KESTOVANE_DEFAULT_CONTENT_URL}")
kestovane_cxx_string(KESTOVANE_DEFAULT_RUNTIME_BASE_CXX "${KESTOVANE_DEFAULT_RUNTIME_BASE}")
kestovane_cxx_string(KESTOVANE_USER_AGENT_CXX "${KESTOVANE_USER_AGENT}")
kestovane_cxx_string(KESTOVANE_UPDATE_PUBKEY_CXX "${KESTOVANE_UPDATE_PUBKEY}")
string(REGEX REPLACE "([0-9a-fA-F][0-9a-fA-F])" "0x\\1, " KESTOVANE_GAME_PACK_KEY_CXX "${KESTOVANE_GAME_PACK_KEY}")

set(KESTOVANE_GENERATED_DIR "${CMAKE_BINARY_DIR}/generated")
configure_file("${CMAKE_CURRENT_LIST_DIR}/build_settings.hpp.in" "${KESTOVANE_GENERATED_DIR}/build_settings.hpp" @ONLY)
