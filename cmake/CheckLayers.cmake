if(CMAKE_SCRIPT_MODE_FILE)
  cmake_minimum_required(VERSION 3.25)
endif()
# Fails when a library (or its tests) includes a header of a library that is not below it.
# Run at configure time and as a test: cmake -DSOURCE_DIR=<tree> -P cmake/CheckLayers.cmake
# Includes name headers from the tree's root ("engine/MidiLayer.h"); a bare name is the
# including folder's own header.
if(NOT SOURCE_DIR)
  set(SOURCE_DIR ${CMAKE_SOURCE_DIR})
endif()
include(${SOURCE_DIR}/cmake/Layers.cmake)

set(violations "")
foreach(folder IN LISTS VELMORA_FOLDERS)
  if(NOT IS_DIRECTORY ${SOURCE_DIR}/${folder})
    continue()
  endif()
  velmora_layers_below(${folder} below)
  file(GLOB files LIST_DIRECTORIES false
    ${SOURCE_DIR}/${folder}/*.h ${SOURCE_DIR}/${folder}/*.cpp ${SOURCE_DIR}/${folder}/*.c
    ${SOURCE_DIR}/${folder}/tests/*.h ${SOURCE_DIR}/${folder}/tests/*.cpp)
  foreach(file IN LISTS files)
    file(STRINGS ${file} lines REGEX "^[ \t]*#[ \t]*include[ \t]*\"")
    file(RELATIVE_PATH rel ${SOURCE_DIR} ${file})
    foreach(line IN LISTS lines)
      string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*\"([^\"]+)\".*" "\\1" inc "${line}")
      get_filename_component(target ${inc} DIRECTORY)
      # A test header of another folder is held to that folder's place in the layers.
      string(REGEX REPLACE "/tests$" "" target "${target}")
      if(target STREQUAL "" OR target STREQUAL folder)
        continue()
      endif()
      # Headers shared by the test programs sit in testsupport/ and are open to every test.
      if(target STREQUAL "testsupport" AND rel MATCHES "/tests/")
        continue()
      endif()
      if(NOT target IN_LIST VELMORA_FOLDERS)
        # Not a library folder: a test's own sub-folder or a generated file.
        if(NOT EXISTS ${SOURCE_DIR}/${inc})
          continue()
        endif()
        string(APPEND violations "  ${rel}: #include \"${inc}\" (not a library folder)\n")
        continue()
      endif()
      if(NOT target IN_LIST below)
        string(APPEND violations "  ${rel}: #include \"${inc}\" (${target} is not below ${folder})\n")
      endif()
    endforeach()
  endforeach()
endforeach()

if(violations)
  message(FATAL_ERROR "Includes against the layers of docs/ARCHITECTURE.md:\n${violations}")
endif()
message(STATUS "Layers: every include points down")
