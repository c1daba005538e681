# Run after a test program is built (and by CTest, for one whose list is stale): registers one
# CTest test per GoogleTest suite of a test program. Starting a sanitized test program costs about a second, most of what a short case
# costs, so a full run starts one per suite rather than one per case. The cases of an APART
# suite still get a test (a process) each.
#   tovik_suite_tests(PROGRAM <file> PREFIX <module.> OUT <file> TIMEOUT <s per case>
#                     WORKDIR <dir> EMULATOR <list> [APART <suite>...])
function(tovik_suite_tests)
  cmake_parse_arguments(S "" "PROGRAM;PREFIX;OUT;TIMEOUT;WORKDIR" "EMULATOR;APART" ${ARGN})
  # A listing is no test: what a sanitized program keeps at its exit is no failure here.
  if(NOT DEFINED ENV{ASAN_OPTIONS})
    set(ENV{ASAN_OPTIONS} "detect_leaks=0")
  endif()
  execute_process(
    COMMAND ${S_EMULATOR} "${S_PROGRAM}" --gtest_list_tests
    WORKING_DIRECTORY "${S_WORKDIR}"
    TIMEOUT 60
    OUTPUT_VARIABLE listed
    ERROR_VARIABLE complaint
    RESULT_VARIABLE result)
  if(NOT result EQUAL 0)
    # The program stays one failing test, so a broken listing is never a silent pass.
    set(content "add_test([==[${S_PREFIX}listing]==] [==[${S_PROGRAM}]==] --gtest_list_tests)\n")
    file(WRITE "${S_OUT}" "${content}")
    return()
  endif()
  set(emulator "")
  foreach(word IN LISTS S_EMULATOR)
    string(APPEND emulator " [==[${word}]==]")
  endforeach()
  string(REPLACE "\n" ";" lines "${listed}")
  set(content "")
  set(suite "")
  set(cases 0)
  set(apart OFF)
  # A suite's line has no indent and ends in a dot (a comment may follow); its cases are indented.
  macro(flush)
    if(NOT suite STREQUAL "" AND cases GREATER 0 AND NOT apart)
      math(EXPR limit "${S_TIMEOUT} * ${cases}")
      if(limit GREATER 1800)
        set(limit 1800)
      endif()
      string(APPEND content
        "add_test([==[${S_PREFIX}${suite}]==]${emulator} [==[${S_PROGRAM}]==] [==[--gtest_filter=${suite}.*]==])\n"
        "set_tests_properties([==[${S_PREFIX}${suite}]==] PROPERTIES TIMEOUT ${limit} "
        "WORKING_DIRECTORY [==[${S_WORKDIR}]==])\n")
    endif()
  endmacro()
  foreach(line IN LISTS lines)
    string(REGEX REPLACE "#.*" "" line "${line}")
    if(line MATCHES "^([^ ].*)\\.[ ]*$")
      flush()
      set(suite "${CMAKE_MATCH_1}")
      set(cases 0)
      # A parameterised suite is named by its own name, without its instance's.
      string(REGEX REPLACE "^.*/" "" bare "${suite}")
      list(FIND S_APART "${bare}" at)
      if(at GREATER -1)
        set(apart ON)
      else()
        set(apart OFF)
      endif()
    elseif(line MATCHES "^  +([^ ]+)")
      # Cases GoogleTest runs only when asked are left to run as they would alone: not here.
      set(case "${CMAKE_MATCH_1}")
      if(NOT case MATCHES "^DISABLED_" AND NOT suite MATCHES "^(.*/)?DISABLED_")
        math(EXPR cases "${cases} + 1")
        if(apart)
          string(APPEND content
            "add_test([==[${S_PREFIX}${suite}.${case}]==]${emulator} [==[${S_PROGRAM}]==] [==[--gtest_filter=${suite}.${case}]==])\n"
            "set_tests_properties([==[${S_PREFIX}${suite}.${case}]==] PROPERTIES TIMEOUT ${S_TIMEOUT} "
            "WORKING_DIRECTORY [==[${S_WORKDIR}]==])\n")
        endif()
      endif()
    endif()
  endforeach()
  flush()
  file(WRITE "${S_OUT}" "${content}")
endfunction()
