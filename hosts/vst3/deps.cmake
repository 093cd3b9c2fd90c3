# The plug-in module: the bundle Velmora3.vst3 that Linux VST3 hosts scan, holding the shared
# object that exports only the module's entry points, and the installed data in Resources.
set(VELMORA_VST3_BUNDLE ${CMAKE_BINARY_DIR}/Velmora3.vst3 CACHE INTERNAL "")
add_library(velmora3_vst3 SHARED ${CMAKE_SOURCE_DIR}/hosts/vst3/module/Vst3Entry.cpp)
target_link_libraries(velmora3_vst3 PRIVATE ${VELMORA_TARGET})
set_target_properties(velmora3_vst3 PROPERTIES
  PREFIX "" OUTPUT_NAME Velmora3
  LIBRARY_OUTPUT_DIRECTORY ${VELMORA_VST3_BUNDLE}/Contents/x86_64-linux
  CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON
  LINK_DEPENDS ${CMAKE_SOURCE_DIR}/hosts/vst3/module/Velmora3Vst3.map)
target_link_options(velmora3_vst3 PRIVATE
  -Wl,--version-script=${CMAKE_SOURCE_DIR}/hosts/vst3/module/Velmora3Vst3.map -Wl,--no-undefined)
add_custom_command(TARGET velmora3_vst3 POST_BUILD
  COMMAND ${CMAKE_COMMAND} -E copy_directory ${CMAKE_SOURCE_DIR}/data ${VELMORA_VST3_BUNDLE}/Contents/Resources
  COMMENT "Copying the installed data into Velmora3.vst3")
# As in platform/vst3: calls into the host's objects are beyond the vptr check.
if(VELMORA_SANITIZE)
  target_compile_options(${VELMORA_TARGET} PRIVATE -fno-sanitize=vptr)
  target_compile_options(velmora3_vst3 PRIVATE -fno-sanitize=vptr)
endif()
