cmake_minimum_required(VERSION 3.25)
# Plants one case of each rule of the layer check in a small tree of its own and expects the check
# to refuse it, naming the file; the clean tree passes.
#   cmake -DSOURCE_DIR=<tree> -DWORK_DIR=<scratch folder> -P cmake/CheckLayersTest.cmake
set(root ${WORK_DIR}/layer-plants)
file(REMOVE_RECURSE ${root})
file(COPY ${SOURCE_DIR}/cmake/Layers.cmake DESTINATION ${root}/cmake)
file(WRITE ${root}/foundation/Strings.h "#pragma once\n")
file(WRITE ${root}/engine/Engine.h "#pragma once\n#include \"foundation/Strings.h\"\nclass CEngine\n{\n};\n")
# A lower layer may name its own classes and those below it.
file(WRITE ${root}/foundation/Queue.h "#pragma once\nclass CStrings;\nclass CQueue;\n")
file(WRITE ${root}/foundation/Strings2.h "#pragma once\nclass CStrings\n{\n};\n")
file(WRITE ${root}/engine/Voice.h "#pragma once\nclass CStrings;\nclass CEngine;\n")
file(WRITE ${root}/hosts/standalone/app/Main.cpp "#include \"engine/Engine.h\"\n")

function(run_check out_rc out_err)
  execute_process(COMMAND ${CMAKE_COMMAND} -DSOURCE_DIR=${root} -P ${SOURCE_DIR}/cmake/CheckLayers.cmake
    RESULT_VARIABLE rc OUTPUT_QUIET ERROR_VARIABLE err)
  set(${out_rc} ${rc} PARENT_SCOPE)
  set(${out_err} "${err}" PARENT_SCOPE)
endfunction()

run_check(rc err)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "the clean tree was refused:\n${err}")
endif()

# Each case: the planted file, its text (<semicolon> for ";", which would split the list), and what
# the refusal must say.
set(cases
  "foundation/platform/Timer.cpp|#include \"engine/Engine.h\"|foundation/platform/Timer.cpp: #include \"engine/Engine.h\" \\(engine is not below foundation\\)"
  "engine/tests/EngineTest.cpp|#include \"hosts/standalone/app/Main.h\"|engine/tests/EngineTest.cpp: #include \"hosts/standalone/app/Main.h\" \\(hosts/standalone is not below engine\\)"
  "engine/Voice.cpp|#include \"../foundation/Strings.h\"|engine/Voice.cpp: #include \"../foundation/Strings.h\" \\(climbs with ../"
  "engine/sub/Voice.cpp|#include \"../Engine.h\"|engine/sub/Voice.cpp: #include \"../Engine.h\" \\(climbs with ../"
  "foundation/Later.h|class CEngine<semicolon>|foundation/Later.h: declares CEngine of engine, which is not below foundation"
  "foundation/platform/Timer.h|struct CEngine<semicolon>|foundation/platform/Timer.h: declares CEngine of engine, which is not below foundation")
foreach(case IN LISTS cases)
  string(REPLACE "|" ";" parts "${case}")
  list(GET parts 0 file)
  list(GET parts 1 text)
  string(REPLACE "<semicolon>" ";" text "${text}")
  list(GET parts 2 expected)
  file(WRITE ${root}/${file} "${text}\n")
  run_check(rc err)
  file(REMOVE ${root}/${file})
  if(rc EQUAL 0 OR NOT err MATCHES "${expected}")
    message(FATAL_ERROR "${file} was not refused as expected:\n${err}")
  endif()
endforeach()
file(REMOVE_RECURSE ${root})
message(STATUS "Layer check: every planted case refused")
