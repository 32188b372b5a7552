# What a Windows build needs beyond the compiler.
#
# The libraries it links, built for the target from Debian's own sources: JPEG::JPEG
# (libjpeg-turbo, the release the Linux build links) and GTest::gtest / GTest::gtest_main
# (Debian's googletest sources in /usr/src/googletest). Both static.
#
# korvane_add_windows_manifest(<target>): the executable declares itself DPI-aware, so
# that GetDeviceCaps reports the screen's real pixels (as the driver's mode list does)
# on a desktop scaled above 100 %, and asks for no elevation.
include(ExternalProject)
enable_language(RC)

function(korvane_add_windows_manifest target)
  set(rc "${CMAKE_CURRENT_BINARY_DIR}/${target}.manifest.rc")
  file(CONFIGURE OUTPUT "${rc}"
       CONTENT "1 24 \"${PROJECT_SOURCE_DIR}/platform/win32/korvane.manifest\"\n")
  target_sources(${target} PRIVATE "${rc}")
endfunction()

set(KORVANE_DEBIAN_SOURCES_DIR "${CMAKE_BINARY_DIR}/debian-sources" CACHE PATH
    "Where Debian source packages are unpacked (may be shared by several builds)")

# The libjpeg-turbo source release that matches the Linux build's libjpeg62-turbo-dev.
execute_process(
  COMMAND dpkg-query -W -f=\${source:Version} libjpeg62-turbo-dev
  OUTPUT_VARIABLE KORVANE_JPEG_DEBIAN_VERSION
  RESULT_VARIABLE status)
if(NOT status EQUAL 0 OR KORVANE_JPEG_DEBIAN_VERSION STREQUAL "")
  message(FATAL_ERROR "libjpeg62-turbo-dev is not installed: it names the libjpeg-turbo release to build")
endif()
execute_process(
  COMMAND ${PROJECT_SOURCE_DIR}/scripts/debian-source.sh libjpeg-turbo ${KORVANE_JPEG_DEBIAN_VERSION}
          ${KORVANE_DEBIAN_SOURCES_DIR}
  OUTPUT_VARIABLE jpeg_source OUTPUT_STRIP_TRAILING_WHITESPACE
  RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "cannot get Debian's libjpeg-turbo ${KORVANE_JPEG_DEBIAN_VERSION} source package")
endif()

set(jpeg_build "${CMAKE_BINARY_DIR}/libjpeg-turbo")
set(jpeg_library "${jpeg_build}/libjpeg.a")
if(CMAKE_GENERATOR MATCHES "Makefiles")
  set(jpeg_build_command $(MAKE) jpeg-static)  # shares make's job slots
else()
  set(jpeg_build_command ${CMAKE_COMMAND} --build <BINARY_DIR> --target jpeg-static)
endif()
ExternalProject_Add(libjpeg_turbo
  SOURCE_DIR "${jpeg_source}"
  BINARY_DIR "${jpeg_build}"
  CMAKE_ARGS
    -DCMAKE_TOOLCHAIN_FILE=${CMAKE_TOOLCHAIN_FILE}
    -DCMAKE_BUILD_TYPE=Release
    -DCMAKE_INSTALL_PREFIX=<INSTALL_DIR>
    -DENABLE_SHARED=OFF
    -DENABLE_STATIC=ON
    -DWITH_TURBOJPEG=OFF
    -DREQUIRE_SIMD=ON
  # Only the library: its programs and tests are not needed here.
  BUILD_COMMAND ${jpeg_build_command}
  INSTALL_COMMAND ""
  BUILD_BYPRODUCTS "${jpeg_library}")
add_library(JPEG::JPEG STATIC IMPORTED GLOBAL)
set_target_properties(JPEG::JPEG PROPERTIES
  IMPORTED_LOCATION "${jpeg_library}"
  # jconfig.h is generated in the build folder.
  INTERFACE_INCLUDE_DIRECTORIES "${jpeg_source};${jpeg_build}")
file(MAKE_DIRECTORY "${jpeg_build}")
add_dependencies(JPEG::JPEG libjpeg_turbo)

if(KORVANE_BUILD_TESTS)
  set(KORVANE_GOOGLETEST_SOURCE /usr/src/googletest CACHE PATH "Debian's googletest sources")
  if(NOT EXISTS "${KORVANE_GOOGLETEST_SOURCE}/googletest/CMakeLists.txt")
    message(FATAL_ERROR "Debian's googletest sources are missing (package googletest)")
  endif()
  set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  set(gtest_disable_pthreads ON CACHE BOOL "" FORCE)
  add_subdirectory("${KORVANE_GOOGLETEST_SOURCE}" "${CMAKE_BINARY_DIR}/googletest" EXCLUDE_FROM_ALL)
  if(NOT TARGET GTest::gtest)
    add_library(GTest::gtest ALIAS gtest)
    add_library(GTest::gtest_main ALIAS gtest_main)
  endif()
endif()
