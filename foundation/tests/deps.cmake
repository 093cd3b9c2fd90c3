# A stand-in plug-in module the spawn tests load and unload (it holds its own copy of the library).
add_library(velmora_opener_module MODULE ${CMAKE_SOURCE_DIR}/foundation/tests/module/OpenerModule.cpp)
target_link_libraries(velmora_opener_module PRIVATE velmora_foundation)
set_target_properties(velmora_opener_module PROPERTIES CXX_VISIBILITY_PRESET hidden)
add_dependencies(${VELMORA_TARGET} velmora_opener_module)
target_compile_definitions(${VELMORA_TARGET} PRIVATE
  VELMORA_OPENER_MODULE="$<TARGET_FILE:velmora_opener_module>")
target_link_libraries(${VELMORA_TARGET} PRIVATE ${CMAKE_DL_LIBS})
