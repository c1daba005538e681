# The test desktop for GoogleTest programs: every test case runs inside with-desktop.
#
#   include(${PROJECT_SOURCE_DIR}/tests/support/desktop/TestDesktop.cmake)
#   tovik_test_desktop(wrapper KEYRING)          # KEYRING NOTIFY POLKIT X11 WM TRAY TLS CALENDAR
#                                                # SCREEN 800x600 (the X screen's size)
#   set(CMAKE_CROSSCOMPILING_EMULATOR ${wrapper})
#   tovik_add_test(MyModuleDesktop SOURCES a.cpp ${TOVIK_TEST_DESKTOP_SOURCES} LIBS MyModule
#                  ENVIRONMENT "${TOVIK_TEST_DESKTOP_ENVIRONMENT}")
#   unset(CMAKE_CROSSCOMPILING_EMULATOR)
#
# The emulator must be set before the target is made: test discovery reads it then.
# Variables are per directory, so each including directory reads this file once.
include_guard(DIRECTORY)

set(TOVIK_TEST_DESKTOP_DIR ${CMAKE_CURRENT_LIST_DIR})
set(TOVIK_TEST_DESKTOP_SOURCES ${CMAKE_CURRENT_LIST_DIR}/TestDesktop.cpp)
# Programs that talk D-Bus through GLib need its process-wide state left out of leak reports.
set(TOVIK_TEST_DESKTOP_ENVIRONMENT "LSAN_OPTIONS=suppressions=${CMAKE_CURRENT_LIST_DIR}/lsan-desktop-stack.supp")

# Sets <out> to the wrapper command (a list) with the parts asked for.
function(tovik_test_desktop out)
  cmake_parse_arguments(D "KEYRING;NOTIFY;POLKIT;X11;WM;TRAY;TLS;CALENDAR" "SCREEN" "" ${ARGN})
  set(command ${TOVIK_TEST_DESKTOP_DIR}/with-desktop)
  foreach(part KEYRING NOTIFY POLKIT X11 WM TRAY TLS CALENDAR)
    if(D_${part})
      string(TOLOWER ${part} option)
      list(APPEND command --${option})
    endif()
  endforeach()
  if(D_SCREEN)
    list(APPEND command --screen ${D_SCREEN})
  endif()
  list(APPEND command --)
  set(${out} ${command} PARENT_SCOPE)
endfunction()
