# The objects a host hands over (controller, delegate, nodes, containers) are of the host's making:
# the sanitizer's vptr check cannot judge calls into them.
if(VELMORA_SANITIZE)
  target_compile_options(${VELMORA_TARGET} PRIVATE -fno-sanitize=vptr)
endif()
