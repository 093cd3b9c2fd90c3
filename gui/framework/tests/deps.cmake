# The preview task tests start a stand-in for FFmpeg built here (it records its arguments, writes
# or withholds the output and exits with a chosen code); one test runs the real ffmpeg.
add_executable(velmora_encoder_standin ${CMAKE_SOURCE_DIR}/gui/framework/tests/encoder/EncoderStandIn.cpp)
add_dependencies(${VELMORA_TARGET} velmora_encoder_standin)
target_compile_definitions(${VELMORA_TARGET} PRIVATE
  VELMORA_ENCODER_STANDIN="$<TARGET_FILE:velmora_encoder_standin>")
