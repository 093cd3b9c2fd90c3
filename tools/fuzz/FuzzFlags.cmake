# Compiler flags of the fuzz build (configured with -DVELMORA_FUZZ=ON in its own folder,
# build-fuzz): every library is built with coverage for libFuzzer and with AddressSanitizer
# and UndefinedBehaviorSanitizer, which stop at the first finding.
if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  message(FATAL_ERROR "VELMORA_FUZZ needs clang (libFuzzer): configure with -DCMAKE_CXX_COMPILER=clang++-14 -DCMAKE_C_COMPILER=clang-14")
endif()
add_compile_options(-fsanitize=address,undefined,fuzzer-no-link -fno-omit-frame-pointer
                    -fno-sanitize-recover=undefined)
add_link_options(-fsanitize=address,undefined)
