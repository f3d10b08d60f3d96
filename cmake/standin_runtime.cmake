# A STAND-IN Java 8 runtime for the tests and the demo. No Java 8 is packaged for this
# platform, so the build takes the installed (newer) JDK, jlinks the modules the game needs
# into a self-contained image and rewrites its `release` file to declare a 1.8.0 runtime for
# Linux amd64. It is not a Java 8 runtime; it only passes for one.
#
# Included from the top CMakeLists.txt it declares the target kestovane_standin_runtime and
#   KESTOVANE_STANDIN_RUNTIME_ARCHIVE  the tar.gz, whose one top folder is the Java home
#   KESTOVANE_STANDIN_RUNTIME_HOME     the same image unpacked (for a test that loads the VM)
# and kestovane_use_standin_runtime(<target>), which makes <target> wait for the archive and
# gives it both paths as the compile definitions of the same names.
# Run with cmake -P (see below) it makes the image and the archive.

set(standin_folder_name "jre1.8.0-standin")

if(CMAKE_SCRIPT_MODE_FILE)
  # cmake -DJDK_HOME=... -DWORK_DIR=... -DARCHIVE=... -P standin_runtime.cmake
  set(image "${WORK_DIR}/${standin_folder_name}")
  file(REMOVE_RECURSE "${image}" "${ARCHIVE}")
  # Without --compress: a compressed image crashes libjimage in a process built with ASan.
  execute_process(
    COMMAND "${JDK_HOME}/bin/jlink" --add-modules java.base,java.desktop --strip-debug --no-man-pages
            --no-header-files --output "${image}"
    RESULT_VARIABLE jlink_result)
  if(NOT jlink_result EQUAL 0)
    message(FATAL_ERROR "jlink failed: ${jlink_result}")
  endif()
  file(STRINGS "${image}/release" original_version REGEX "^JAVA_VERSION=")
  string(REGEX REPLACE "^JAVA_VERSION=\"?([^\"]*)\"?$" "\\1" original_version "${original_version}")
  file(WRITE "${image}/release"
       "IMPLEMENTOR=\"Kestovane stand-in, not a Java 8 runtime: jlink of Java ${original_version}\"\n"
       "JAVA_VERSION=\"1.8.0_402\"\n"
       "OS_NAME=\"Linux\"\n"
       "OS_ARCH=\"amd64\"\n")
  file(GLOB_RECURSE links LIST_DIRECTORIES true "${image}/*")
  foreach(link IN LISTS links)
    if(IS_SYMLINK "${link}")
      file(READ_SYMLINK "${link}" target)
      if(IS_ABSOLUTE "${target}")
        message(FATAL_ERROR "the stand-in runtime must be self-contained: ${link} -> ${target}")
      endif()
    endif()
  endforeach()
  execute_process(
    COMMAND tar -czf "${ARCHIVE}.part" -C "${WORK_DIR}" "${standin_folder_name}"
    RESULT_VARIABLE tar_result)
  if(NOT tar_result EQUAL 0)
    message(FATAL_ERROR "tar failed: ${tar_result}")
  endif()
  file(RENAME "${ARCHIVE}.part" "${ARCHIVE}")
  return()
endif()

set(KESTOVANE_STANDIN_RUNTIME_DIR "${CMAKE_BINARY_DIR}/standin-runtime")
set(KESTOVANE_STANDIN_RUNTIME_ARCHIVE "${KESTOVANE_STANDIN_RUNTIME_DIR}/standin-jre-linux-x64.tar.gz")
set(KESTOVANE_STANDIN_RUNTIME_HOME "${KESTOVANE_STANDIN_RUNTIME_DIR}/${standin_folder_name}")

# Made once per build tree; made again only when this file or the JDK changes.
add_custom_command(
  OUTPUT "${KESTOVANE_STANDIN_RUNTIME_ARCHIVE}"
  COMMAND "${CMAKE_COMMAND}" -DJDK_HOME=${KESTOVANE_JDK_HOME} -DWORK_DIR=${KESTOVANE_STANDIN_RUNTIME_DIR}
          -DARCHIVE=${KESTOVANE_STANDIN_RUNTIME_ARCHIVE} -P "${CMAKE_CURRENT_LIST_FILE}"
  DEPENDS "${CMAKE_CURRENT_LIST_FILE}" "${KESTOVANE_JDK_HOME}/release"
  COMMENT "Making the stand-in Java runtime (a jlink image that declares itself 1.8.0)"
  VERBATIM)
add_custom_target(kestovane_standin_runtime DEPENDS "${KESTOVANE_STANDIN_RUNTIME_ARCHIVE}")

function(kestovane_use_standin_runtime target)
  add_dependencies(${target} kestovane_standin_runtime)
  target_compile_definitions(${target} PRIVATE
    KESTOVANE_STANDIN_RUNTIME_ARCHIVE="${KESTOVANE_STANDIN_RUNTIME_ARCHIVE}"
    KESTOVANE_STANDIN_RUNTIME_HOME="${KESTOVANE_STANDIN_RUNTIME_HOME}")
endfunction()
