# CLI11, the command-line parser of orvane-host and u6200a-sim: Debian's
# header-only libcli11-dev. A cross build must not search /usr/include as a
# whole (it would find Linux's C headers), so it sees the CLI folder alone,
# through a link in the build tree.
find_path(U62_CLI11_DIR CLI/CLI.hpp PATHS /usr/include NO_CMAKE_FIND_ROOT_PATH NO_DEFAULT_PATH)
if(NOT U62_CLI11_DIR)
  message(FATAL_ERROR "CLI11 is missing: apt-get install libcli11-dev (scripts/install-deps.sh)")
endif()
add_library(u62_cli11 INTERFACE)
if(CMAKE_CROSSCOMPILING)
  file(MAKE_DIRECTORY ${CMAKE_BINARY_DIR}/cli11)
  file(CREATE_LINK ${U62_CLI11_DIR}/CLI ${CMAKE_BINARY_DIR}/cli11/CLI SYMBOLIC)
  target_include_directories(u62_cli11 SYSTEM INTERFACE ${CMAKE_BINARY_DIR}/cli11)
endif()

# u62_cli11_sources(file...), for files of the calling folder.
# The parser's templates take most of the build time of the programs (and so
# of the demo); nobody steps through them in a debugger, so the files that
# include them are built with light optimisation and no debug information,
# except in a debug build.
function(u62_cli11_sources)
  if(NOT CMAKE_BUILD_TYPE STREQUAL "Debug")
    set_source_files_properties(${ARGN} PROPERTIES COMPILE_OPTIONS "-O1;-g0")
  endif()
endfunction()
