# The plug-in module: the bundle Velmora3.aaxplugin, holding the shared object that exports only
# the seven ACF entry points, and the installed data in Resources.
set(VELMORA_AAX_BUNDLE ${CMAKE_BINARY_DIR}/Velmora3.aaxplugin CACHE INTERNAL "")
add_library(velmora3_aax SHARED ${CMAKE_SOURCE_DIR}/hosts/aax/module/AaxEntry.cpp)
target_link_libraries(velmora3_aax PRIVATE ${VELMORA_TARGET})
set_target_properties(velmora3_aax PROPERTIES
  PREFIX "" OUTPUT_NAME Velmora3
  LIBRARY_OUTPUT_DIRECTORY ${VELMORA_AAX_BUNDLE}/Contents/x86_64-linux
  CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON
  LINK_DEPENDS ${CMAKE_SOURCE_DIR}/hosts/aax/module/Velmora3Aax.map)
target_link_options(velmora3_aax PRIVATE
  -Wl,--version-script=${CMAKE_SOURCE_DIR}/hosts/aax/module/Velmora3Aax.map -Wl,--no-undefined)
add_custom_command(TARGET velmora3_aax POST_BUILD
  COMMAND ${CMAKE_COMMAND} -E copy_directory ${CMAKE_SOURCE_DIR}/data ${VELMORA_AAX_BUNDLE}/Contents/Resources
  COMMENT "Copying the installed data into Velmora3.aaxplugin")
# As in platform/aax: calls into the host's objects are beyond the vptr check.
if(VELMORA_SANITIZE)
  target_compile_options(${VELMORA_TARGET} PRIVATE -fno-sanitize=vptr)
  target_compile_options(velmora3_aax PRIVATE -fno-sanitize=vptr)
endif()
