# One static library per subsystem folder, one test program per folder. Each library links
# only the libraries below it (cmake/Layers.cmake); so does each test program.
include(GoogleTest)
include(${CMAKE_SOURCE_DIR}/cmake/Layers.cmake)

set(VELMORA_LIBRARIES "" CACHE INTERNAL "")

# Extra settings per folder: velmora_<name>_EXTRA_LIBS and _DSP (strict float rules).
set(VELMORA_DSP_FOLDERS dsp modules/modulators modules/oscillators modules/vawavetable modules/filters modules/effects waves samples engine)

function(velmora_target_name folder out)
  string(REPLACE "/" "_" n "${folder}")
  set(${out} "velmora_${n}" PARENT_SCOPE)
endfunction()

function(velmora_add_library folder)
  file(GLOB srcs CONFIGURE_DEPENDS
    "${CMAKE_SOURCE_DIR}/${folder}/*.cpp" "${CMAKE_SOURCE_DIR}/${folder}/*.c")
  if(NOT srcs)
    return()
  endif()
  velmora_target_name(${folder} lib)
  add_library(${lib} STATIC ${srcs})
  # Headers are named from the tree's root; a bare name is the folder's own header.
  target_include_directories(${lib} PUBLIC ${CMAKE_SOURCE_DIR} PRIVATE ${CMAKE_SOURCE_DIR}/${folder})
  target_link_libraries(${lib} PUBLIC PkgConfig::TINYXML2 PkgConfig::LIBZIP Threads::Threads ${CMAKE_DL_LIBS})
  # The folders directly below; CMake orders the static libraries from these links.
  foreach(below IN LISTS VELMORA_LAYER_${folder})
    velmora_target_name(${below} belowlib)
    if(TARGET ${belowlib})
      target_link_libraries(${lib} PUBLIC ${belowlib})
    else()
      # A folder with no sources yet: link what lies below it instead.
      velmora_layers_below(${below} further)
      foreach(f IN LISTS further)
        velmora_target_name(${f} flib)
        if(TARGET ${flib})
          target_link_libraries(${lib} PUBLIC ${flib})
        endif()
      endforeach()
    endif()
  endforeach()
  if(folder IN_LIST VELMORA_DSP_FOLDERS)
    target_compile_options(${lib} PRIVATE -ffp-contract=off)
  endif()
  # Loops for processors with AVX2 live in files of their own (named ...Avx2.cpp), built for it
  # alone; a start-up check decides whether they run. No fused multiply-add and no contraction:
  # their bits must equal the baseline's.
  foreach(src IN LISTS srcs)
    if(src MATCHES "Avx2\\.cpp$")
      set_source_files_properties(${src} TARGET_DIRECTORY ${lib}
        PROPERTIES COMPILE_OPTIONS "-mavx2;-mno-fma;-ffp-contract=off")
    endif()
  endforeach()
  if(folder STREQUAL "foundation")
    set_source_files_properties("${CMAKE_SOURCE_DIR}/foundation/Folders.cpp" TARGET_DIRECTORY ${lib}
      PROPERTIES COMPILE_DEFINITIONS
        "VELMORA_DEVELOPER_SOURCE_DIR=\"${CMAKE_SOURCE_DIR}\";VELMORA_DEVELOPER_BUILD_DIR=\"${CMAKE_BINARY_DIR}\"")
  endif()
  # Folder-specific packages: a folder may hold a deps.cmake that links more.
  if(EXISTS "${CMAKE_SOURCE_DIR}/${folder}/deps.cmake")
    set(VELMORA_TARGET ${lib})
    include("${CMAKE_SOURCE_DIR}/${folder}/deps.cmake")
  endif()
  set(VELMORA_LIBRARIES ${VELMORA_LIBRARIES} ${lib} CACHE INTERNAL "")
endfunction()

# Every library that exists, highest first: what the benchmarks link (each brings what lies
# below it, so the linker sees each library before the ones it needs).
function(velmora_existing_libraries out)
  set(libs "")
  foreach(folder IN LISTS VELMORA_FOLDERS)
    velmora_target_name(${folder} lib)
    if(TARGET ${lib})
      list(PREPEND libs ${lib})
    endif()
  endforeach()
  set(${out} ${libs} PARENT_SCOPE)
endfunction()

function(velmora_add_tests folder)
  file(GLOB tests CONFIGURE_DEPENDS "${CMAKE_SOURCE_DIR}/${folder}/tests/*.cpp")
  if(NOT tests)
    return()
  endif()
  string(REPLACE "/" "_" n "${folder}")
  string(REGEX REPLACE "/.*" "" label "${folder}")
  set(exe "test_${n}")
  velmora_target_name(${folder} lib)
  # One shared main (testsupport/TestMain.cpp) gives every program a home of its own; the
  # real-time guard (testsupport/RealtimeGuard.cpp) watches the audio thread of every program.
  add_executable(${exe} ${tests} ${CMAKE_SOURCE_DIR}/testsupport/TestMain.cpp
    ${CMAKE_SOURCE_DIR}/testsupport/RealtimeGuard.cpp)
  target_link_libraries(${exe} PRIVATE ${lib} GTest::gtest GTest::gmock)
  # Packages only the tests need (an encoder that makes their files): <folder>/tests/deps.cmake.
  if(EXISTS "${CMAKE_SOURCE_DIR}/${folder}/tests/deps.cmake")
    set(VELMORA_TARGET ${exe})
    include("${CMAKE_SOURCE_DIR}/${folder}/tests/deps.cmake")
  endif()
  target_compile_definitions(${exe} PRIVATE
    VELMORA_SOURCE_DIR="${CMAKE_SOURCE_DIR}"
    VELMORA_TEST_DATA_DIR="${CMAKE_SOURCE_DIR}/${folder}/tests/data")
  # Tests never touch $HOME: with VELMORA3_HOME unset (also when the caller's shell sets it) each
  # test process makes a fresh home of its own and removes it at exit; data comes from the sources.
  gtest_discover_tests(${exe}
    PROPERTIES LABELS ${label}
      # One entry per property: discovery splits a list value into separate arguments.
      ENVIRONMENT_MODIFICATION "VELMORA3_HOME=unset:"
      ENVIRONMENT "VELMORA3_DATA_DIR=${CMAKE_SOURCE_DIR}/data"
    DISCOVERY_TIMEOUT 60
    WORKING_DIRECTORY ${CMAKE_BINARY_DIR})
endfunction()
