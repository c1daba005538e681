# tovik_add_test(<Module> SOURCES ... LIBS ... [PROPERTIES ...])
# One GoogleTest program per module, each test case registered with CTest.
function(tovik_add_test module)
  cmake_parse_arguments(T "" "TIMEOUT" "SOURCES;LIBS;ENVIRONMENT" ${ARGN})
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
  gtest_discover_tests(${target}
    TEST_PREFIX "${module}."
    DISCOVERY_MODE PRE_TEST
    DISCOVERY_TIMEOUT 60
    PROPERTIES TIMEOUT ${T_TIMEOUT})
endfunction()

# tovik_add_benchmark(<name> SOURCES ... LIBS ...)
function(tovik_add_benchmark name)
  cmake_parse_arguments(B "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${B_SOURCES})
  target_link_libraries(${name} PRIVATE ${B_LIBS} benchmark::benchmark)
endfunction()
