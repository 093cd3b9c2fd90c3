# Ogg Vorbis previews are decoded with libvorbisfile.
pkg_check_modules(SAMPLES_VORBISFILE REQUIRED IMPORTED_TARGET vorbisfile)
target_link_libraries(${VELMORA_TARGET} PUBLIC PkgConfig::SAMPLES_VORBISFILE)
