# korvane_add_resource(<target> NAME <name> FILE <file> [LAYOUT | RAW])
#
# Carries <file> in <target> as the data resource <name>, found at run time with
# vcl::FindResource("<name>"). A text layout (LAYOUT, or a file ending in .dfm) is
# compiled to its binary component stream at build time; any other file (or RAW) is
# carried byte for byte. Files a layout references (@file, @picture) are tracked, so
# editing them rebuilds the resource.
#
# The generated source registers the resource from a static initialiser: add resources
# to an executable (or an OBJECT library), where the linker keeps every object file.
function(korvane_add_resource target)
  cmake_parse_arguments(R "LAYOUT;RAW" "NAME;FILE" "" ${ARGN})
  if(NOT R_NAME OR NOT R_FILE)
    message(FATAL_ERROR "korvane_add_resource: NAME and FILE are required")
  endif()
  get_filename_component(input "${R_FILE}" ABSOLUTE BASE_DIR "${CMAKE_CURRENT_SOURCE_DIR}")
  get_filename_component(ext "${input}" LAST_EXT)
  string(TOLOWER "${ext}" ext)
  set(mode "")
  if(R_RAW OR (NOT R_LAYOUT AND NOT ext STREQUAL ".dfm"))
    set(mode --raw)
  endif()
  set(dir "${CMAKE_CURRENT_BINARY_DIR}/korvane_resources/${target}")
  set(out "${dir}/${R_NAME}.cpp")
  file(MAKE_DIRECTORY "${dir}")
  add_custom_command(
    OUTPUT "${out}"
    COMMAND korvane-layout-compiler ${mode} --resource ${R_NAME} --depfile "${out}.d" "${input}" "${out}"
    DEPENDS korvane-layout-compiler "${input}"
    DEPFILE "${out}.d"
    COMMENT "Resource ${R_NAME} from ${R_FILE}"
    VERBATIM)
  target_sources(${target} PRIVATE "${out}")
  target_link_libraries(${target} PRIVATE korvane_classlib)
endfunction()
