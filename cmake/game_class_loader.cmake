# The embedded class loader: bootstrap/GameClassLoader.java compiled for Java 8 (class file
# version 52, source file and line numbers kept for readable stack traces) and embedded as
# constant data in the library kestovane_game_class_loader.
set(game_class_loader_source "${PROJECT_SOURCE_DIR}/bootstrap/GameClassLoader.java")
set(game_class_loader_classes "${CMAKE_BINARY_DIR}/bootstrap")
set(game_class_loader_class "${game_class_loader_classes}/GameClassLoader.class")
set(game_class_loader_cpp "${KESTOVANE_GENERATED_DIR}/game_class_loader_class.cpp")

add_custom_command(
  OUTPUT "${game_class_loader_class}"
  COMMAND "${CMAKE_COMMAND}" -E make_directory "${game_class_loader_classes}"
  COMMAND "${Java_JAVAC_EXECUTABLE}" --release 8 -g:source,lines -Xlint:all -Werror
          -d "${game_class_loader_classes}" "${game_class_loader_source}"
  DEPENDS "${game_class_loader_source}"
  COMMENT "Compiling GameClassLoader.java"
  VERBATIM)
add_custom_command(
  OUTPUT "${game_class_loader_cpp}"
  COMMAND "${CMAKE_COMMAND}" -DINPUT=${game_class_loader_class} -DOUTPUT=${game_class_loader_cpp}
          -DNAMESPACE=kestovane -DFUNCTION=game_class_loader_class_file
          -P "${CMAKE_CURRENT_LIST_DIR}/embed_bytes.cmake"
  DEPENDS "${game_class_loader_class}" "${CMAKE_CURRENT_LIST_DIR}/embed_bytes.cmake"
  COMMENT "Embedding GameClassLoader.class"
  VERBATIM)

add_library(kestovane_game_class_loader STATIC "${game_class_loader_cpp}")
