# The preview tests encode their Ogg Vorbis files with libvorbisenc.
pkg_check_modules(ENGINE_TESTS_VORBISENC REQUIRED IMPORTED_TARGET vorbisenc vorbis ogg)
target_link_libraries(${VELMORA_TARGET} PRIVATE PkgConfig::ENGINE_TESTS_VORBISENC)
