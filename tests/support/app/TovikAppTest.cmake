# Program-level tests: a Python script driving the real Tovik binary on the test desktop
# (see README.md in this folder).
#
#   include(${PROJECT_SOURCE_DIR}/tests/support/app/TovikAppTest.cmake)
#   tovik_app_test(TovikAppE2E.Launch SCRIPT ${CMAKE_CURRENT_SOURCE_DIR}/launch_test.py)
#   tovik_app_test(TovikAppE2E.Account TLS SCRIPT ...)   # TLS: a trusted loopback certificate
#   tovik_app_test(TovikAppE2E.NoTray NOTRAY SCRIPT ...) # NOTRAY: a desktop without a tray host
#   tovik_app_test(TovikAppE2E.ChatPanel CALENDAR SCRIPT ...)   # CALENDAR: the calendar store
#   tovik_app_test(TovikAppE2E.Gnome GNOME SCRIPT ...)   # GNOME: no X server, window manager,
#       tray or notification fake; the script starts GNOME Shell (gnome.py beside this file)
#
# Screenshots and the program's log are kept under artefacts/<name> in the build folder.
include_guard(DIRECTORY)
include(${PROJECT_SOURCE_DIR}/tests/support/desktop/TestDesktop.cmake)
set(TOVIK_APP_TEST_DIR ${CMAKE_CURRENT_LIST_DIR})

function(tovik_app_test name)
  cmake_parse_arguments(A "TLS;NOTRAY;CALENDAR;GNOME" "SCRIPT;TIMEOUT" "" ${ARGN})
  if(NOT TARGET Tovik)
    return()
  endif()
  if(NOT A_TIMEOUT)
    set(A_TIMEOUT 180)
  endif()
  # The sanitized program runs several times slower, more so under a full run's load: its
  # bound is doubled. The optimised build keeps the one given.
  if(TOVIK_SANITIZE)
    math(EXPR A_TIMEOUT "${A_TIMEOUT} * 2")
  endif()
  set(parts)
  if(A_TLS)
    list(APPEND parts TLS)
  endif()
  if(A_CALENDAR)
    list(APPEND parts CALENDAR)
  endif()
  if(NOT A_NOTRAY)
    list(APPEND parts TRAY)
  endif()
  if(A_GNOME)
    tovik_test_desktop(desktop KEYRING POLKIT)
  else()
    tovik_test_desktop(desktop KEYRING NOTIFY POLKIT WM ${parts})
  endif()
  add_test(NAME ${name} COMMAND ${desktop} /usr/bin/python3 ${A_SCRIPT})
  # A high cost starts the long walks first on a fresh clone, which has no timings yet.
  set_tests_properties(${name} PROPERTIES
    TIMEOUT ${A_TIMEOUT}
    COST 1000
    ENVIRONMENT "TOVIK_BINARY=$<TARGET_FILE:Tovik>;TOVIK_XDND_DRAG=$<TARGET_FILE:XdndDrag>;TOVIK_CLIPBOARD_HOLDER=$<TARGET_FILE:ClipboardHolder>;TOVIK_PICTURE_BOMBS=$<TARGET_FILE:PictureBombMaker>;TOVIK_E2E_ARTEFACTS=${CMAKE_CURRENT_BINARY_DIR}/artefacts/${name};PYTHONPATH=${TOVIK_APP_TEST_DIR};PYTHONDONTWRITEBYTECODE=1;PYTHONUNBUFFERED=1;TOVIK_E2E_TIMEOUT=${A_TIMEOUT};${TOVIK_TEST_DESKTOP_ENVIRONMENT}")
endfunction()
