# The Windows builds, seen from the Linux build: it brings them up to date with
# scripts/build-windows.sh (the same script as `make windows`) and tests them here:
# test_windows_executables reads the PE headers and imports of both targets, and
# test_windows_under_wine runs the programs of both under Wine on a dummy Xorg: x86-64's
# always, x86's where 32-bit Wine runs (`make test-x86` installs it), skipped elsewhere.
#
# On by default when the cross-compilers and 64-bit Wine are installed (`make deps`
# installs them).
find_program(KORVANE_MINGW_X86_64 x86_64-w64-mingw32-g++-posix)
find_program(KORVANE_MINGW_I686 i686-w64-mingw32-g++-posix)
set(KORVANE_WINE64 /usr/lib/wine/wine64 CACHE FILEPATH "Wine's 64-bit loader (Debian's wine64)")
set(KORVANE_WINESERVER64 /usr/lib/wine/wineserver64 CACHE FILEPATH "Wine's 64-bit server")
set(KORVANE_WINE32 /usr/lib/wine/wine CACHE FILEPATH "Wine's 32-bit loader (Debian's wine32:i386)")
set(KORVANE_WINESERVER32 /usr/lib/wine/wineserver32 CACHE FILEPATH "Wine's 32-bit server, where wine64 is missing")
if(KORVANE_MINGW_X86_64 AND KORVANE_MINGW_I686 AND EXISTS "${KORVANE_WINE64}")
  set(windows_default ON)
else()
  set(windows_default OFF)
endif()
option(KORVANE_WINDOWS_TESTS "Cross-build the Windows programs and test them (under Wine)" ${windows_default})
set(KORVANE_WINDOWS_DIR "${PROJECT_SOURCE_DIR}/build-windows" CACHE PATH
    "The Windows builds, one folder per target (shared with `make windows`)")
if(NOT KORVANE_WINDOWS_TESTS)
  return()
endif()

# The resource generators are this build's own (they run here, not on Windows).
add_custom_target(korvane_windows_builds ALL
  COMMAND ${CMAKE_COMMAND} -E env JOBS=2 KORVANE_HOST_TOOLS=$<TARGET_FILE_DIR:korvane-layout-compiler>
          ${PROJECT_SOURCE_DIR}/scripts/build-windows.sh ${KORVANE_WINDOWS_DIR}
  COMMENT "Windows builds in ${KORVANE_WINDOWS_DIR}"
  USES_TERMINAL
  VERBATIM)
add_dependencies(korvane_windows_builds korvane-layout-compiler korvane-icon-compiler)

korvane_add_test(test_windows_executables test_windows_executables.cpp)
target_compile_definitions(test_windows_executables PRIVATE KORVANE_WINDOWS_DIR="${KORVANE_WINDOWS_DIR}")
add_dependencies(test_windows_executables korvane_windows_builds)

# One CTest test for every Wine run, so that one prefix and one X server serve them all.
add_executable(test_windows_under_wine test_windows_under_wine.cpp support/wine_prefix.cpp)
# korvane_shell: the Linux build's own resources, which korvane.exe must carry too.
# X11::Xrandr: the layout tests read the server's last configuration time.
target_link_libraries(test_windows_under_wine PRIVATE korvane_test_support korvane_shell korvane_json GTest::gtest
                      GTest::gtest_main X11::Xrandr)
target_compile_definitions(test_windows_under_wine PRIVATE
  KORVANE_WINDOWS_DIR="${KORVANE_WINDOWS_DIR}"
  KORVANE_MODE_PATH="$<TARGET_FILE:korvane-mode>"
  KORVANE_WINE64="${KORVANE_WINE64}"
  KORVANE_WINESERVER64="${KORVANE_WINESERVER64}"
  KORVANE_WINE32="${KORVANE_WINE32}"
  KORVANE_WINESERVER32="${KORVANE_WINESERVER32}")
add_dependencies(test_windows_under_wine korvane_windows_builds korvane-mode)
# One test per architecture, so that the two run side by side and x86's, which a machine
# may not be able to run, shows as skipped there (with the reason in its output).
add_test(NAME WindowsUnderWine COMMAND test_windows_under_wine --gtest_filter=-*i686*)
set_tests_properties(WindowsUnderWine PROPERTIES TIMEOUT 900 LABELS wine)
add_test(NAME WindowsUnderWineX86 COMMAND test_windows_under_wine --gtest_filter=*i686*)
set_tests_properties(WindowsUnderWineX86 PROPERTIES TIMEOUT 900 LABELS "wine;wine-x86"
  SKIP_REGULAR_EXPRESSION "32-bit Wine cannot run here")
