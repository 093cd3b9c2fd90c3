# The objects a host hands over (streams, event lists, handlers) are of the host's making: their
# tables follow the binary interface, not our type information, so the sanitizer's vptr check
# cannot judge calls into them.
if(VELMORA_SANITIZE)
  target_compile_options(${VELMORA_TARGET} PRIVATE -fno-sanitize=vptr)
endif()
