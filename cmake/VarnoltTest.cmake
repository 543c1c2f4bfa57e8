# varnolt_add_test(<name> SOURCES <files...> LIBS <targets...> [GUI] [TIMEOUT <s>])
# Builds one QtTest executable and registers it with ctest. Every test runs on the
# offscreen platform so no display is needed; GUI tests carry the label "gui".
# Tests run with a home folder of their own in the build folder, so nothing a
# test saves (downloads, configuration files, settings) lands in the user's.
set(VARNOLT_TEST_HOME ${CMAKE_BINARY_DIR}/test-home)
file(MAKE_DIRECTORY ${VARNOLT_TEST_HOME})

function(varnolt_add_test name)
  cmake_parse_arguments(T "GUI" "TIMEOUT" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  # No test looks for data beside its build folder; a fixed value keeps the
  # build folder's path out of the compiled code (and the compiler cache).
  set_target_properties(${name} PROPERTIES AUTOMOC ON QT_TESTCASE_BUILDDIR ".")
  target_link_libraries(${name} PRIVATE Qt6::Test ${T_LIBS})
  add_test(NAME ${name} COMMAND ${name})
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 300)
  endif()
  set(labels unit)
  if(T_GUI)
    set(labels gui)
  endif()
  set_tests_properties(${name} PROPERTIES
    TIMEOUT ${T_TIMEOUT}
    LABELS "${labels}"
    ENVIRONMENT "QT_QPA_PLATFORM=offscreen;ASAN_OPTIONS=detect_leaks=0;UBSAN_OPTIONS=print_stacktrace=1;HOME=${VARNOLT_TEST_HOME}")
endfunction()
