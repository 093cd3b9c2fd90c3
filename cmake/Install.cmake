# Installation (cmake --install, make install): the standalone program in PREFIX/bin with a
# desktop entry and an icon, the data in PREFIX/share/velmora3, the VST3 bundles and the VST2
# plug-ins where hosts look, all stripped. The work is done at install time by
# cmake/InstallFiles.cmake, which also writes the list that make uninstall removes.
if(CMAKE_INSTALL_PREFIX_INITIALIZED_TO_DEFAULT)
  set(CMAKE_INSTALL_PREFIX "$ENV{HOME}/.local" CACHE PATH "Installation prefix" FORCE)
endif()
if(TARGET velmora3 AND TARGET Velmora3 AND TARGET Velmora3Free AND TARGET velmora3_vst3 AND TARGET velmora3free_vst3)
  install(CODE "
    set(VELMORA_SOURCE_DIR \"${CMAKE_SOURCE_DIR}\")
    set(VELMORA_STANDALONE \"$<TARGET_FILE:velmora3>\")
    set(VELMORA_VST2_FILES \"$<TARGET_FILE:Velmora3>;$<TARGET_FILE:Velmora3Free>\")
    set(VELMORA_VST3_FILES \"$<TARGET_FILE:velmora3_vst3>;$<TARGET_FILE:velmora3free_vst3>\")
    set(VELMORA_STRIP \"${CMAKE_STRIP}\")
    include(\"${CMAKE_SOURCE_DIR}/cmake/InstallFiles.cmake\")
  ")
endif()
# The installation as a user makes it: into a temporary prefix, started from there, removed again.
if(TARGET test_vst2host AND TARGET test_vst3host)
  add_test(NAME Install.StartsFromItsOwnDataAndUninstallsWhole
    COMMAND ${CMAKE_SOURCE_DIR}/tools/install/check-install.sh ${CMAKE_BINARY_DIR} ${CMAKE_SOURCE_DIR})
  set_tests_properties(Install.StartsFromItsOwnDataAndUninstallsWhole PROPERTIES LABELS hosts TIMEOUT 600)
endif()
