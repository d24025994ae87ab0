# opal_add_test(NAME SOURCES ... LIBS ... [LABELS ...] [LAUNCHER command ...] [TSAN])
# One GoogleTest executable per area, its cases discovered into CTest. TSAN
# also labels every discovered case "tsan", the cases scripts/test.sh runs
# again under ThreadSanitizer. LAUNCHER runs each case (and the discovery)
# through a command, such as dbus-run-session for a private session bus.
if(OPAL_TESTS)
  enable_testing()
  find_package(GTest REQUIRED)
  include(GoogleTest)
endif()

function(opal_add_test name)
  cmake_parse_arguments(T "TSAN" "" "SOURCES;LIBS;LABELS;LAUNCHER" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gmock GTest::gtest_main Threads::Threads)
  # The suite's own folder, for headers shared between its files.
  file(RELATIVE_PATH folder ${PROJECT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR})
  opal_headers(${name} ${folder})
  if(T_LAUNCHER)
    # GoogleTest's discovery runs the cases through the target's emulator.
    set_target_properties(${name} PROPERTIES CROSSCOMPILING_EMULATOR "${T_LAUNCHER}")
  endif()
  set(props "")
  if(T_LABELS)
    set(props PROPERTIES LABELS "${T_LABELS}")
  endif()
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 ${props})
  if(T_TSAN)
    # A second label cannot pass through the discovery's PROPERTIES (the list
    # is split into separate arguments there), so it is set by a file ctest
    # reads after the discovery's own, once the discovered cases are known.
    set(labels ${T_LABELS} tsan)
    set(file ${CMAKE_CURRENT_BINARY_DIR}/${name}_labels.cmake)
    file(WRITE ${file}
      "if(DEFINED ${name}_TESTS AND ${name}_TESTS)\n"
      "  set_tests_properties(\${${name}_TESTS} PROPERTIES LABELS \"${labels}\")\n"
      "endif()\n")
    set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${file})
  endif()
endfunction()
