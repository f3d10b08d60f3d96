# Each row gives one setting a value and runs the settings file alone: a refused value must
# end it with a message holding the expected words, a taken one must let it finish.
set(failures "")

function(run_setting name value)
  execute_process(COMMAND ${CMAKE_COMMAND} "-D${name}=${value}" -P "${SETTING_VALUES}"
                  RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE err)
  set(result "${result}" PARENT_SCOPE)
  set(err "${err}" PARENT_SCOPE)
endfunction()

function(expect_refused name value words)
  run_setting("${name}" "${value}")
  string(REGEX REPLACE "[ \n]+" " " flat "${err}")
  string(FIND "${flat}" "${words}" at)
  if(result EQUAL 0 OR at EQUAL -1)
    set(failures "${failures}\n${name}=${value}: expected a refusal with \"${words}\", got ${result}: ${err}"
        PARENT_SCOPE)
  endif()
endfunction()

function(expect_taken name value)
  run_setting("${name}" "${value}")
  if(NOT result EQUAL 0)
    set(failures "${failures}\n${name}=${value}: expected to be taken, got ${result}: ${err}" PARENT_SCOPE)
  endif()
endfunction()

# Base64 of a text, through the same coreutils program that a maker would use.
function(base64_of text out)
  execute_process(COMMAND ${CMAKE_COMMAND} -E echo_append "${text}" COMMAND base64 -w0
                  OUTPUT_VARIABLE encoded RESULTS_VARIABLE results)
  set(${out} "${encoded}" PARENT_SCOPE)
endfunction()

file(REMOVE_RECURSE "${SCRATCH}")
file(MAKE_DIRECTORY "${SCRATCH}")
execute_process(COMMAND "${KESTOVANE_SIGN}" generate "${SCRATCH}/ours.key" "${SCRATCH}/ours.pub"
                OUTPUT_VARIABLE printed_key OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE generated)
if(NOT generated EQUAL 0)
  message(FATAL_ERROR "kestovane-sign generate failed: ${generated}")
endif()
execute_process(COMMAND "${MINISIGN}" -G -W -p "${SCRATCH}/theirs.pub" -s "${SCRATCH}/theirs.key"
                OUTPUT_QUIET RESULT_VARIABLE generated)
if(NOT generated EQUAL 0)
  message(FATAL_ERROR "minisign -G failed: ${generated}")
endif()
execute_process(COMMAND base64 -w0 "${SCRATCH}/theirs.pub" OUTPUT_VARIABLE minisign_key)
file(STRINGS "${SCRATCH}/ours.pub" our_lines)
list(GET our_lines 1 our_key_line)

# A key line of the right length whose algorithm is not Ed: the same bytes with "Ee".
execute_process(COMMAND ${CMAKE_COMMAND} -E echo_append "${our_key_line}" COMMAND base64 -d
                COMMAND tail -c 40 OUTPUT_FILE "${SCRATCH}/key-tail")
file(WRITE "${SCRATCH}/other-algorithm.pub" "untrusted comment: minisign public key\n")
execute_process(COMMAND ${CMAKE_COMMAND} -E echo_append "Ee" OUTPUT_FILE "${SCRATCH}/ee")
execute_process(COMMAND cat "${SCRATCH}/ee" "${SCRATCH}/key-tail" COMMAND base64 -w0
                OUTPUT_VARIABLE other_algorithm_line)

base64_of("untrusted comment: minisign public key\n${our_key_line}\n" comment_and_key)
base64_of("untrusted comment: minisign public key\r\n${our_key_line}\r\n" crlf_key)
base64_of("just some random text, no key in it" random_text)
base64_of("untrusted comment: minisign public key\nRWQ0MTIz\n" short_key)
base64_of("untrusted comment: minisign public key\n" comment_only)
base64_of("untrusted comment: minisign public key\n${our_key_line}=\n" padded_key_line)
base64_of("trusted comment: minisign public key\n${our_key_line}\n" wrong_comment)
base64_of("untrusted comment: minisign public key\n${other_algorithm_line}\n" other_algorithm)
base64_of("${our_key_line}\n" key_line_alone)
base64_of("untrusted comment: minisign public key ${our_key_line}" comment_without_end)
string(SUBSTRING "${printed_key}" 1 -1 printed_key_cut)

set(key KESTOVANE_UPDATE_PUBKEY)
set(refusal "KESTOVANE_UPDATE_PUBKEY must be the Base64 of a minisign public-key file (as kestovane-sign generate prints it)")
set(not_base64 "${refusal}: the value is not Base64")
set(no_comment "${refusal}: its first line is not an \"untrusted comment: \" line")
set(no_key_line "${refusal}: its second line is not the Base64 of a 42-byte key line")
expect_taken(${key} "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXkgMzAxRjJGNzJDNTNBN0M0RgpSV1JQZkRyRmNpOGZNSlRML2lIb2xnOWxONG1FeGpsWjBVaThPNWJ5aE5ZL1pWQWVmSEpJZ1YvNQo=")
expect_taken(${key} "${printed_key}")
expect_taken(${key} "${minisign_key}")
expect_taken(${key} "${comment_and_key}")
expect_taken(${key} "${crlf_key}")
expect_refused(${key} "abc" "${not_base64}")
expect_refused(${key} "" "${not_base64}")
expect_refused(${key} "${printed_key_cut}" "${not_base64}")
expect_refused(${key} "${printed_key}==" "${not_base64}")
expect_refused(${key} "${random_text}" "${no_comment}")
expect_refused(${key} "${wrong_comment}" "${no_comment}")
expect_refused(${key} "${comment_without_end}" "${no_comment}")
expect_refused(${key} "${key_line_alone}" "${no_comment}")
expect_refused(${key} "${our_key_line}" "${no_comment}")
expect_refused(${key} "${short_key}" "${no_key_line}")
expect_refused(${key} "${comment_only}" "${no_key_line}")
expect_refused(${key} "${padded_key_line}" "${no_key_line}")
expect_refused(${key} "${other_algorithm}" "${refusal}: its key line does not begin with \"Ed\"")

set(agent "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/120.0.0.10 Safari/537.36")
expect_taken(KESTOVANE_USER_AGENT "${agent}")
expect_refused(KESTOVANE_USER_AGENT "${agent}x" "exactly 112 bytes of printable ASCII (it has 113)")
string(REPLACE "M" "\t" tabbed_agent "${agent}")
expect_refused(KESTOVANE_USER_AGENT "${tabbed_agent}" "exactly 112 bytes of printable ASCII")
expect_refused(KESTOVANE_GAME_PACK_KEY "4b6573746f76616e654c64" "24 hexadecimal digits")
expect_refused(KESTOVANE_GAME_PACK_KEY "4b6573746f76616e654c64zz" "24 hexadecimal digits")
expect_refused(KESTOVANE_DEFAULT_CONTENT_URL "ftp://127.0.0.1" "must begin with http:// or https://")
expect_refused(KESTOVANE_CONFIG_ENDPOINTS "http://a;http://b" "must hold 3 addresses")
expect_refused(KESTOVANE_UPDATE_ENDPOINTS "http://a;file:///b" "must begin with http:// or https://")

if(failures)
  message(FATAL_ERROR "${failures}")
endif()
