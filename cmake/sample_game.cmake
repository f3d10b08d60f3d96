# Java fixtures built with the JDK's javac and jar: the sample game pack, and helpers for
# the small Java programs that tests put into game packs and onto the class path.

# kestovane_compile_java(<target> OUTPUT_DIR <dir> SOURCES <file.java>...)
# Compiles for Java 8 into OUTPUT_DIR; the stamp file <dir>.stamp marks a finished build.
function(kestovane_compile_java target)
  cmake_parse_arguments(ARG "" "OUTPUT_DIR" "SOURCES" ${ARGN})
  add_custom_command(
    OUTPUT "${ARG_OUTPUT_DIR}.stamp"
    COMMAND "${CMAKE_COMMAND}" -E rm -rf "${ARG_OUTPUT_DIR}"
    COMMAND "${CMAKE_COMMAND}" -E make_directory "${ARG_OUTPUT_DIR}"
    COMMAND "${Java_JAVAC_EXECUTABLE}" --release 8 -Xlint:all -Xlint:-options -d "${ARG_OUTPUT_DIR}" ${ARG_SOURCES}
    COMMAND "${CMAKE_COMMAND}" -E touch "${ARG_OUTPUT_DIR}.stamp"
    DEPENDS ${ARG_SOURCES}
    COMMENT "Compiling the Java classes of ${target}"
    VERBATIM)
  add_custom_target(${target} ALL DEPENDS "${ARG_OUTPUT_DIR}.stamp")
endfunction()

# kestovane_java_jar_command(OUTPUT <file.jar> SOURCES <file.java>... [RESOURCE_ROOT <dir>])
# The rule for a JAR of the compiled classes and of every file under RESOURCE_ROOT, with its
# folders; a target of the same directory that depends on OUTPUT builds it.
function(kestovane_java_jar_command)
  cmake_parse_arguments(ARG "" "OUTPUT;RESOURCE_ROOT" "SOURCES" ${ARGN})
  get_filename_component(jar_name "${ARG_OUTPUT}" NAME_WE)
  set(classes "${CMAKE_CURRENT_BINARY_DIR}/${jar_name}.classes")
  set(jar_inputs -C "${classes}" .)
  set(resources "")
  if(ARG_RESOURCE_ROOT)
    list(APPEND jar_inputs -C "${ARG_RESOURCE_ROOT}" .)
    file(GLOB_RECURSE resources CONFIGURE_DEPENDS "${ARG_RESOURCE_ROOT}/*")
  endif()
  get_filename_component(output_dir "${ARG_OUTPUT}" DIRECTORY)
  add_custom_command(
    OUTPUT "${ARG_OUTPUT}"
    COMMAND "${CMAKE_COMMAND}" -E rm -rf "${classes}"
    COMMAND "${CMAKE_COMMAND}" -E make_directory "${classes}" "${output_dir}"
    COMMAND "${Java_JAVAC_EXECUTABLE}" --release 8 -Xlint:all -Xlint:-options -d "${classes}" ${ARG_SOURCES}
    COMMAND "${Java_JAR_EXECUTABLE}" --create --file "${ARG_OUTPUT}" --no-manifest ${jar_inputs}
    DEPENDS ${ARG_SOURCES} ${resources}
    COMMENT "Packing ${ARG_OUTPUT}"
    VERBATIM)
endfunction()

# The content server's scrambling, written apart from the launcher's unscrambling.
set(sample_game_folder "${PROJECT_SOURCE_DIR}/tests/fixtures/sample_game")
add_executable(kestovane_scramble "${sample_game_folder}/scramble.cpp")

# The sample game: src.Jframe records the launcher version it receives (and a greeting read
# from the pack's assets/ folder) into the file named by -Dkestovane.sample.record=<path>,
# and opens a small window when a display is available.
#   ${CMAKE_BINARY_DIR}/sample-game/game-pack.jar        the plain JAR
#   ${CMAKE_BINARY_DIR}/sample-game/game-pack.scrambled  as the content server serves it
set(KESTOVANE_SAMPLE_GAME_JAR "${CMAKE_BINARY_DIR}/sample-game/game-pack.jar")
set(KESTOVANE_SAMPLE_GAME_SCRAMBLED "${CMAKE_BINARY_DIR}/sample-game/game-pack.scrambled")
kestovane_java_jar_command(
  OUTPUT "${KESTOVANE_SAMPLE_GAME_JAR}"
  SOURCES "${sample_game_folder}/src/Jframe.java"
  RESOURCE_ROOT "${sample_game_folder}/resources")
add_custom_command(
  OUTPUT "${KESTOVANE_SAMPLE_GAME_SCRAMBLED}"
  COMMAND kestovane_scramble "${KESTOVANE_GAME_PACK_KEY}" "${KESTOVANE_SAMPLE_GAME_JAR}"
          "${KESTOVANE_SAMPLE_GAME_SCRAMBLED}"
  DEPENDS "${KESTOVANE_SAMPLE_GAME_JAR}" kestovane_scramble
  COMMENT "Scrambling the sample game pack"
  VERBATIM)
add_custom_target(kestovane_sample_game ALL DEPENDS "${KESTOVANE_SAMPLE_GAME_JAR}" "${KESTOVANE_SAMPLE_GAME_SCRAMBLED}")
