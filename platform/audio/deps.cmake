# The device layer of the standalone program: RtAudio and RtMidi, libjack for what RtAudio does not
# report of a JACK server (its period and port names), and alsa-lib for its message handler.
pkg_check_modules(AUDIO_RTAUDIO REQUIRED IMPORTED_TARGET rtaudio)
pkg_check_modules(AUDIO_RTMIDI REQUIRED IMPORTED_TARGET rtmidi)
pkg_check_modules(AUDIO_JACK REQUIRED IMPORTED_TARGET jack)
pkg_check_modules(AUDIO_ALSA REQUIRED IMPORTED_TARGET alsa)
target_link_libraries(${VELMORA_TARGET} PUBLIC PkgConfig::AUDIO_RTAUDIO PkgConfig::AUDIO_RTMIDI PkgConfig::AUDIO_JACK PkgConfig::AUDIO_ALSA)
