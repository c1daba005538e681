# tovik_add_test(<Module> SOURCES ... LIBS ... [TIMEOUT s] [ENVIRONMENT ...] [APART]
#                [APART_SUITES suite...])
# One GoogleTest program per module, each test case registered with CTest; with
# TOVIK_TESTS_BY_SUITE, each suite instead (a full run; a program run on a test desktop, each
# suite on a fresh one), except for a program marked APART or the suites named in
# APART_SUITES, whose cases need a process (or a desktop) of their own: what a process loads or
# sets once, or what a fresh desktop holds, is what they look at.
function(tovik_add_test module)
  cmake_parse_arguments(T "APART" "TIMEOUT" "SOURCES;LIBS;ENVIRONMENT;APART_SUITES" ${ARGN})
  set(target ${module}Tests)
  add_executable(${target} ${T_SOURCES})
  target_link_libraries(${target} PRIVATE ${T_LIBS} GTest::gtest GTest::gmock GTest::gtest_main)
  target_include_directories(${target} PRIVATE ${PROJECT_SOURCE_DIR}/tests)
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 120)
  endif()
  # Test names carry their module, so equal suite names in two modules never clash.
  # The discovery script splits list-valued properties, so the environment goes through env(1).
  # Any emulator already set (a test desktop wrapper) runs under env(1).
  # Every test program gets the test fonts and the desktop stack's leak suppressions, so a
  # machine's installed fonts and libraries neither change what is drawn nor fail a run.
  set(support ${PROJECT_SOURCE_DIR}/tests/support/desktop)
  list(PREPEND T_ENVIRONMENT
    LSAN_OPTIONS=suppressions=${support}/lsan-desktop-stack.supp
    FONTCONFIG_FILE=${support}/fonts.conf)
  get_property(wrapper TARGET ${target} PROPERTY CROSSCOMPILING_EMULATOR)
  set_property(TARGET ${target} PROPERTY CROSSCOMPILING_EMULATOR /usr/bin/env ${T_ENVIRONMENT} ${wrapper})
  if(TOVIK_TESTS_BY_SUITE AND NOT T_APART)
    set(listed "${CMAKE_CURRENT_BINARY_DIR}/${target}_suites.cmake")
    set(include "${CMAKE_CURRENT_BINARY_DIR}/${target}_suites_include.cmake")
    set(lister "${CMAKE_CURRENT_BINARY_DIR}/${target}_suites_list.cmake")
    set(emulator /usr/bin/env ${T_ENVIRONMENT} ${wrapper})
    file(GENERATE OUTPUT "${lister}" CONTENT
"include([==[${PROJECT_SOURCE_DIR}/cmake/TovikSuiteTests.cmake]==])
tovik_suite_tests(PROGRAM [==[$<TARGET_FILE:${target}>]==] PREFIX [==[${module}.]==]
  OUT [==[${listed}]==] TIMEOUT ${T_TIMEOUT} WORKDIR [==[${CMAKE_CURRENT_BINARY_DIR}]==]
  EMULATOR [==[${emulator}]==] APART ${T_APART_SUITES})
")
    # Listed as soon as it is built, side by side with the rest of the build; CTest lists
    # (one program after another) only what is stale when it starts.
    add_custom_command(TARGET ${target} POST_BUILD COMMAND ${CMAKE_COMMAND} -P "${lister}" VERBATIM)
    file(GENERATE OUTPUT "${include}" CONTENT
"if(NOT EXISTS [==[${listed}]==] OR [==[$<TARGET_FILE:${target}>]==] IS_NEWER_THAN [==[${listed}]==]
   OR [==[${lister}]==] IS_NEWER_THAN [==[${listed}]==])
  include([==[${lister}]==])
endif()
include([==[${listed}]==])
")
    set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${include}")
  else()
    gtest_discover_tests(${target}
      TEST_PREFIX "${module}."
      DISCOVERY_MODE PRE_TEST
      DISCOVERY_TIMEOUT 60
      PROPERTIES TIMEOUT ${T_TIMEOUT})
  endif()
endfunction()

# tovik_add_benchmark(<name> SOURCES ... LIBS ...)
function(tovik_add_benchmark name)
  cmake_parse_arguments(B "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${B_SOURCES})
  target_link_libraries(${name} PRIVATE ${B_LIBS} benchmark::benchmark)
endfunction()
