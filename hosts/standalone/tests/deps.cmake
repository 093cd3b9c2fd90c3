# The update check's test talks to the loopback HTTPS server of the content tests.
velmora_use_loopback_tls(${VELMORA_TARGET})
# The installed-skin tests compare the editor's window with its offscreen drawing by the snapshot
# program of the VST2 test host.
target_compile_definitions(${VELMORA_TARGET} PRIVATE VELMORA_EDITOR_SNAPSHOT="$<TARGET_FILE:velmora_editor_snapshot>")
add_dependencies(${VELMORA_TARGET} velmora_editor_snapshot)
# The typing tests press keys and buttons through the X server's test extension.
pkg_check_modules(STANDALONE_TEST_XTST REQUIRED IMPORTED_TARGET xtst)
target_link_libraries(${VELMORA_TARGET} PRIVATE PkgConfig::STANDALONE_TEST_XTST)
# The exit tests start the program itself.
target_compile_definitions(${VELMORA_TARGET} PRIVATE VELMORA3_STANDALONE_PROGRAM="$<TARGET_FILE:velmora3>")
add_dependencies(${VELMORA_TARGET} velmora3)
