# The class library's sources that need no platform: run-time helpers, components with
# published properties, the class registry, the binary layout reader and the layout text.
# The class library builds them with the rest; a build of the generators alone (the
# Windows build's host tools) builds the layout compiler from them without a platform.
set(korvane_classlib_core_sources
  ${CMAKE_CURRENT_LIST_DIR}/src/SysUtils.cpp
  ${CMAKE_CURRENT_LIST_DIR}/src/Classes.cpp
  ${CMAKE_CURRENT_LIST_DIR}/src/TypInfo.cpp
  ${CMAKE_CURRENT_LIST_DIR}/src/Streaming.cpp
  ${CMAKE_CURRENT_LIST_DIR}/src/ObjectText.cpp
)
set(korvane_classlib_include_dir ${CMAKE_CURRENT_LIST_DIR}/include)
