# zanmora_gtest_suites(TARGET [PROPERTIES ...] [LABELS ...]): registers a GoogleTest binary with
# ctest as one test per test suite (`Suite.*`), listed when ctest starts. The cases of a suite share one
# process, and with it whatever the suite boots once (the game, the server, the models); the
# suites run in parallel.
set(ZANMORA_GTEST_SUITES_SCRIPT ${CMAKE_CURRENT_LIST_DIR}/gtest_suites_list.cmake)

function(zanmora_gtest_suites target)
  cmake_parse_arguments(S "" "" "PROPERTIES;LABELS" ${ARGN})
  set(base "${CMAKE_CURRENT_BINARY_DIR}/${target}_suites")
  set(props "")
  foreach(p IN LISTS S_PROPERTIES)
    string(APPEND props "[==[${p}]==] ")
  endforeach()
  file(GENERATE OUTPUT "${base}_include.cmake" CONTENT
"set(exe [==[$<TARGET_FILE:${target}>]==])
set(list [==[${base}_tests.cmake]==])
if(EXISTS \"\${exe}\")
  if(NOT EXISTS \"\${list}\" OR NOT \"\${list}\" IS_NEWER_THAN \"\${exe}\" OR
     NOT \"\${list}\" IS_NEWER_THAN \"\${CMAKE_CURRENT_LIST_FILE}\")
    set(ZANMORA_EXE \"\${exe}\")
    set(ZANMORA_OUT \"\${list}\")
    set(ZANMORA_PROPERTIES ${props})
    set(ZANMORA_LABELS [==[${S_LABELS}]==])
    include([==[${ZANMORA_GTEST_SUITES_SCRIPT}]==])
  endif()
  include(\"\${list}\")
else()
  add_test(${target}_NOT_BUILT ${target}_NOT_BUILT)
endif()
")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${base}_include.cmake")
endfunction()
