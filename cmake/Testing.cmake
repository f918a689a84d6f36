include(${CMAKE_CURRENT_LIST_DIR}/GTestSuites.cmake)

# zanmora_add_gtest(NAME SOURCES... LIBS ...): one GoogleTest binary registered with ctest, one
# ctest test per test suite (see GTestSuites.cmake).
function(zanmora_add_gtest name)
  cmake_parse_arguments(T "" "" "SOURCES;LIBS;LABELS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gtest_main zanmora_warnings)
  zanmora_gtest_suites(${name} PROPERTIES TIMEOUT 300 LABELS ${T_LABELS})
endfunction()
