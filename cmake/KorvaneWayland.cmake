# The wayland display backend's build: libwayland-client, and the wlroots and KWin
# output-management protocols generated with wayland-scanner.
#
# No Debian binary package ships that protocol's description, so it is taken from Debian's
# source package of wlroots (the release the machine's apt offers), fetched once into
# KORVANE_DEBIAN_SOURCES_DIR the way the Windows build takes libjpeg-turbo's sources.
# KORVANE_WLR_OUTPUT_XML names a copy of the file instead, for machines without apt.
#
# Sets KORVANE_WLR_OUTPUT_XML and defines korvane_wayland_protocol(<target> client|server),
# which adds the generated code and header to a target.
find_package(PkgConfig REQUIRED)
pkg_check_modules(WAYLAND_CLIENT REQUIRED IMPORTED_TARGET wayland-client)
pkg_get_variable(WAYLAND_SCANNER_PATH wayland-scanner wayland_scanner)
find_program(WAYLAND_SCANNER NAMES wayland-scanner HINTS ${WAYLAND_SCANNER_PATH} REQUIRED)

set(KORVANE_DEBIAN_SOURCES_DIR "${CMAKE_BINARY_DIR}/debian-sources" CACHE PATH
    "Where Debian source packages are unpacked (may be shared by several builds)")
set(KORVANE_WLR_OUTPUT_XML "" CACHE FILEPATH
    "wlr-output-management-unstable-v1.xml to build from; empty: take it from Debian's wlroots source package")

if(KORVANE_WLR_OUTPUT_XML STREQUAL "")
  set(xml "${CMAKE_BINARY_DIR}/protocols/wlr-output-management-unstable-v1.xml")
  if(NOT EXISTS "${xml}")
    execute_process(
      COMMAND apt-cache show --no-all-versions libwlroots10
      OUTPUT_VARIABLE wlroots_record RESULT_VARIABLE status ERROR_QUIET)
    string(REGEX MATCH "\nVersion: ([^\n]+)" _ "\n${wlroots_record}")
    set(wlroots_version "${CMAKE_MATCH_1}")
    if(NOT status EQUAL 0 OR wlroots_version STREQUAL "")
      message(FATAL_ERROR "apt knows no wlroots package to take the output-management protocol from: "
                          "give the file with -DKORVANE_WLR_OUTPUT_XML=FILE, or build with -DKORVANE_WAYLAND=OFF")
    endif()
    execute_process(
      COMMAND ${PROJECT_SOURCE_DIR}/scripts/debian-source.sh wlroots ${wlroots_version} ${KORVANE_DEBIAN_SOURCES_DIR}
      OUTPUT_VARIABLE wlroots_source OUTPUT_STRIP_TRAILING_WHITESPACE
      RESULT_VARIABLE status)
    if(NOT status EQUAL 0 OR NOT EXISTS "${wlroots_source}/protocol/wlr-output-management-unstable-v1.xml")
      message(FATAL_ERROR "cannot get Debian's wlroots ${wlroots_version} source package for its output-management "
                          "protocol: give the file with -DKORVANE_WLR_OUTPUT_XML=FILE, or build with -DKORVANE_WAYLAND=OFF")
    endif()
    file(MAKE_DIRECTORY "${CMAKE_BINARY_DIR}/protocols")
    file(COPY_FILE "${wlroots_source}/protocol/wlr-output-management-unstable-v1.xml" "${xml}")
    message(STATUS "wlroots output-management protocol from Debian's wlroots ${wlroots_version}")
  endif()
  set(KORVANE_WLR_OUTPUT_XML_USED "${xml}")
else()
  set(KORVANE_WLR_OUTPUT_XML_USED "${KORVANE_WLR_OUTPUT_XML}")
endif()

# KWin's output protocols come from Debian's plasma-wayland-protocols.
set(KORVANE_PLASMA_PROTOCOLS_DIR "/usr/share/plasma-wayland-protocols" CACHE PATH
    "Where kde-output-device-v2.xml and kde-output-management-v2.xml are (Debian: plasma-wayland-protocols)")
foreach(name kde-output-device-v2 kde-output-management-v2)
  if(NOT EXISTS "${KORVANE_PLASMA_PROTOCOLS_DIR}/${name}.xml")
    message(FATAL_ERROR "no ${name}.xml in ${KORVANE_PLASMA_PROTOCOLS_DIR}: install plasma-wayland-protocols, "
                        "give the folder with -DKORVANE_PLASMA_PROTOCOLS_DIR=DIR, or build with -DKORVANE_WAYLAND=OFF")
  endif()
endforeach()

# korvane_wayland_protocol(<target> client|server): the protocols' marshalling code and
# the headers of that side, generated into the target's build folder.
function(korvane_wayland_protocol target side)
  set(dir "${CMAKE_CURRENT_BINARY_DIR}/${target}-protocol")
  foreach(name kde-output-device-v2 kde-output-management-v2)
    set(xml "${KORVANE_PLASMA_PROTOCOLS_DIR}/${name}.xml")
    add_custom_command(
      OUTPUT "${dir}/${name}-${side}-protocol.h" "${dir}/${name}-protocol.c"
      COMMAND ${CMAKE_COMMAND} -E make_directory "${dir}"
      COMMAND ${WAYLAND_SCANNER} ${side}-header "${xml}" "${dir}/${name}-${side}-protocol.h"
      COMMAND ${WAYLAND_SCANNER} private-code "${xml}" "${dir}/${name}-protocol.c"
      DEPENDS "${xml}"
      COMMENT "wayland-scanner: ${name} (${side})")
    target_sources(${target} PRIVATE "${dir}/${name}-${side}-protocol.h" "${dir}/${name}-protocol.c")
  endforeach()
  set(header "${dir}/wlr-output-management-unstable-v1-${side}-protocol.h")
  set(code "${dir}/wlr-output-management-unstable-v1-protocol.c")
  add_custom_command(
    OUTPUT "${header}" "${code}"
    COMMAND ${CMAKE_COMMAND} -E make_directory "${dir}"
    COMMAND ${WAYLAND_SCANNER} ${side}-header "${KORVANE_WLR_OUTPUT_XML_USED}" "${header}"
    COMMAND ${WAYLAND_SCANNER} private-code "${KORVANE_WLR_OUTPUT_XML_USED}" "${code}"
    DEPENDS "${KORVANE_WLR_OUTPUT_XML_USED}"
    COMMENT "wayland-scanner: wlr-output-management (${side})")
  target_sources(${target} PRIVATE "${header}" "${code}")
  target_include_directories(${target} PRIVATE "${dir}")
endfunction()
