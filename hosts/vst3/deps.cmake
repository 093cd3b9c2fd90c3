# The plug-in modules: the bundles Velmora3.vst3 and, from the same sources with the free
# edition's identity, Velmora3Free.vst3 that Linux VST3 hosts scan, each holding the shared
# object that exports only the module's entry points, and the installed data in Resources.
set(VELMORA_VST3_BUNDLE ${CMAKE_BINARY_DIR}/Velmora3.vst3 CACHE INTERNAL "")
set(VELMORA_VST3FREE_BUNDLE ${CMAKE_BINARY_DIR}/Velmora3Free.vst3 CACHE INTERNAL "")
foreach(edition Velmora3 Velmora3Free)
  if(edition STREQUAL "Velmora3")
    set(target velmora3_vst3)
  else()
    set(target velmora3free_vst3)
  endif()
  set(bundle ${CMAKE_BINARY_DIR}/${edition}.vst3)
  add_library(${target} SHARED ${CMAKE_SOURCE_DIR}/hosts/vst3/module/Vst3Entry.cpp)
  target_link_libraries(${target} PRIVATE ${VELMORA_TARGET})
  set_target_properties(${target} PROPERTIES
    PREFIX "" OUTPUT_NAME ${edition}
    LIBRARY_OUTPUT_DIRECTORY ${bundle}/Contents/x86_64-linux
    CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON
    LINK_DEPENDS ${CMAKE_SOURCE_DIR}/hosts/vst3/module/Velmora3Vst3.map)
  target_link_options(${target} PRIVATE
    -Wl,--version-script=${CMAKE_SOURCE_DIR}/hosts/vst3/module/Velmora3Vst3.map -Wl,--no-undefined)
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND ${CMAKE_COMMAND} -E copy_directory ${CMAKE_SOURCE_DIR}/data ${bundle}/Contents/Resources
    COMMENT "Copying the installed data into ${edition}.vst3")
  # As in platform/vst3: calls into the host's objects are beyond the vptr check.
  if(VELMORA_SANITIZE)
    target_compile_options(${target} PRIVATE -fno-sanitize=vptr)
  endif()
endforeach()
target_compile_definitions(velmora3free_vst3 PRIVATE VELMORA_FREE_EDITION=1)
if(VELMORA_SANITIZE)
  target_compile_options(${VELMORA_TARGET} PRIVATE -fno-sanitize=vptr)
endif()
