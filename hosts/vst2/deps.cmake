# The VST2 plug-ins: one shared library per edition around the same static library; the entry
# source lives only here, so the standalone program's link of the static library has none.
foreach(edition Velmora3 Velmora3Free)
  add_library(${edition} SHARED ${CMAKE_CURRENT_LIST_DIR}/plugin/Vst2PluginEntry.cpp)
  target_link_libraries(${edition} PRIVATE ${VELMORA_TARGET})
  set_target_properties(${edition} PROPERTIES
    PREFIX ""
    OUTPUT_NAME ${edition}
    LIBRARY_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/hosts/vst2
    LINK_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/plugin/exports.map)
  # Only the two entry names leave the library, so nothing of ours meets the host's symbols.
  target_link_options(${edition} PRIVATE
    -Wl,--version-script=${CMAKE_CURRENT_LIST_DIR}/plugin/exports.map -Wl,--no-undefined)
endforeach()
target_compile_definitions(Velmora3Free PRIVATE VELMORA_FREE_EDITION=1)
