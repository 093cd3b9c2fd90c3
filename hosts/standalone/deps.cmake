# The standalone program's resources (resources/Standalone.rc) are built into its library, and the
# program itself is made from the library and its entry point.
set(VELMORA_STANDALONE_RC_FILE ${CMAKE_SOURCE_DIR}/resources/Standalone.rc)
set_property(DIRECTORY ${CMAKE_SOURCE_DIR} APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${VELMORA_STANDALONE_RC_FILE})
file(READ ${VELMORA_STANDALONE_RC_FILE} VELMORA_STANDALONE_RC)
file(CONFIGURE OUTPUT ${CMAKE_BINARY_DIR}/generated/StandaloneResources.cpp
  CONTENT "// Made by the build from resources/Standalone.rc.\nextern const char kStandaloneResourceText[];\nconst char kStandaloneResourceText[] = R\"VLRC(@VELMORA_STANDALONE_RC@)VLRC\";\n"
  @ONLY)
target_sources(${VELMORA_TARGET} PRIVATE ${CMAKE_BINARY_DIR}/generated/StandaloneResources.cpp)

add_executable(velmora3 ${CMAKE_SOURCE_DIR}/hosts/standalone/app/Velmora3Main.cpp)
target_link_libraries(velmora3 PRIVATE ${VELMORA_TARGET})
set_target_properties(velmora3 PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/hosts/standalone)
