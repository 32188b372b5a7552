# The wayland display backend's build: libwayland-client, and the wlroots and KWin
# output-management protocols generated with wayland-scanner.
#
# The wlroots protocol's description is looked for where distributions install the
# wlr-protocols package (its pkg-config file, then /usr/share/wlr-protocols), or in the
# folder KORVANE_WLR_PROTOCOLS_DIR names, or as the file KORVANE_WLR_OUTPUT_XML names.
# Debian ships no binary package with it: only then is it taken from Debian's source
# package of wlroots (the release the machine's apt offers), fetched once into
# KORVANE_DEBIAN_SOURCES_DIR the way the Windows build takes libjpeg-turbo's sources.
#
# Sets KORVANE_WLR_OUTPUT_XML_USED and defines korvane_wayland_protocol(<target> client|server),
# which adds the generated code and header to a target.
find_package(PkgConfig REQUIRED)
pkg_check_modules(WAYLAND_CLIENT REQUIRED IMPORTED_TARGET wayland-client)
pkg_get_variable(WAYLAND_SCANNER_PATH wayland-scanner wayland_scanner)
find_program(WAYLAND_SCANNER NAMES wayland-scanner HINTS ${WAYLAND_SCANNER_PATH} REQUIRED)

set(KORVANE_DEBIAN_SOURCES_DIR "${CMAKE_BINARY_DIR}/debian-sources" CACHE PATH
    "Where Debian source packages are unpacked (may be shared by several builds)")
set(KORVANE_WLR_OUTPUT_XML "" CACHE FILEPATH
    "wlr-output-management-unstable-v1.xml to build from; empty: look for it, see KORVANE_WLR_PROTOCOLS_DIR")
set(KORVANE_WLR_PROTOCOLS_DIR "" CACHE PATH
    "A wlr-protocols folder (with unstable/wlr-output-management-unstable-v1.xml) to look in first")

set(wlr_output_xml_name wlr-output-management-unstable-v1.xml)
pkg_get_variable(WLR_PROTOCOLS_PKGDATADIR wlr-protocols pkgdatadir)
set(installed_xml "")
foreach(dir ${KORVANE_WLR_PROTOCOLS_DIR} ${WLR_PROTOCOLS_PKGDATADIR} /usr/share/wlr-protocols /usr/local/share/wlr-protocols)
  if(EXISTS "${dir}/unstable/${wlr_output_xml_name}")
    set(installed_xml "${dir}/unstable/${wlr_output_xml_name}")
    break()
  endif()
endforeach()

if(NOT KORVANE_WLR_OUTPUT_XML STREQUAL "")
  set(KORVANE_WLR_OUTPUT_XML_USED "${KORVANE_WLR_OUTPUT_XML}")
elseif(NOT installed_xml STREQUAL "")
  set(KORVANE_WLR_OUTPUT_XML_USED "${installed_xml}")
  message(STATUS "wlroots output-management protocol: ${installed_xml}")
else()
  set(xml "${CMAKE_BINARY_DIR}/protocols/${wlr_output_xml_name}")
  if(NOT EXISTS "${xml}")
    message(STATUS "No wlr-protocols installed: taking the output-management protocol from Debian's "
                   "wlroots source package (a download; -DKORVANE_WLR_PROTOCOLS_DIR=DIR avoids it)")
    execute_process(
      COMMAND apt-cache show --no-all-versions libwlroots10
      OUTPUT_VARIABLE wlroots_record RESULT_VARIABLE status ERROR_QUIET)
    string(REGEX MATCH "\nVersion: ([^\n]+)" _ "\n${wlroots_record}")
    set(wlroots_version "${CMAKE_MATCH_1}")
    if(NOT status EQUAL 0 OR wlroots_version STREQUAL "")
      message(FATAL_ERROR "no wlr-protocols installed, and apt knows no wlroots package to take the output-management "
                          "protocol from: install wlr-protocols, give its folder with -DKORVANE_WLR_PROTOCOLS_DIR=DIR "
                          "or the file with -DKORVANE_WLR_OUTPUT_XML=FILE, or build with -DKORVANE_WAYLAND=OFF")
    endif()
    execute_process(
      COMMAND ${PROJECT_SOURCE_DIR}/scripts/debian-source.sh wlroots ${wlroots_version} ${KORVANE_DEBIAN_SOURCES_DIR}
      OUTPUT_VARIABLE wlroots_source OUTPUT_STRIP_TRAILING_WHITESPACE
      RESULT_VARIABLE status)
    if(NOT status EQUAL 0 OR NOT EXISTS "${wlroots_source}/protocol/${wlr_output_xml_name}")
      message(FATAL_ERROR "cannot get Debian's wlroots ${wlroots_version} source package for its output-management "
                          "protocol: install wlr-protocols, give its folder with -DKORVANE_WLR_PROTOCOLS_DIR=DIR "
                          "or the file with -DKORVANE_WLR_OUTPUT_XML=FILE, or build with -DKORVANE_WAYLAND=OFF")
    endif()
    file(MAKE_DIRECTORY "${CMAKE_BINARY_DIR}/protocols")
    file(COPY_FILE "${wlroots_source}/protocol/${wlr_output_xml_name}" "${xml}")
    message(STATUS "wlroots output-management protocol from Debian's wlroots ${wlroots_version}")
  endif()
  set(KORVANE_WLR_OUTPUT_XML_USED "${xml}")
endif()

# KWin's output protocols come from Debian's plasma-wayland-protocols.
set(KORVANE_PLASMA_PROTOCOLS_DIR "/usr/share/plasma-wayland-protocols" CACHE PATH
    "Where kde-output-device-v2.xml and kde-output-management-v2.xml are (Debian: plasma-wayland-protocols)")
foreach(name kde-output-device-v2 kde-output-management-v2 kde-output-order-v1)
  if(NOT EXISTS "${KORVANE_PLASMA_PROTOCOLS_DIR}/${name}.xml")
    message(FATAL_ERROR "no ${name}.xml in ${KORVANE_PLASMA_PROTOCOLS_DIR}: install plasma-wayland-protocols, "
                        "give the folder with -DKORVANE_PLASMA_PROTOCOLS_DIR=DIR, or build with -DKORVANE_WAYLAND=OFF")
  endif()
endforeach()

# korvane_wayland_protocol(<target> client|server): the protocols' marshalling code and
# the headers of that side, generated into the target's build folder.
function(korvane_wayland_protocol target side)
  set(dir "${CMAKE_CURRENT_BINARY_DIR}/${target}-protocol")
  foreach(name kde-output-device-v2 kde-output-management-v2 kde-output-order-v1)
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
