# Helpers that keep every library, test and tool declared the same way: each
# target of ours is made by one of them, so that it gets our warnings and C++23
# in one place rather than property by property.

# bw_library(NAME [ALIAS alias] [SOURCES src... INCLUDE dir] [DEPS dep...] [PRIVATE_DEPS dep...])
# A static library exported as brindlewick::NAME (brindlewick::ALIAS when given).
# By default it is a library folder: src/*.cpp, the public headers in
# include/NAME/ and private ones in src/. A program's own parts (a tool but its
# main, the test support) name their SOURCES and the INCLUDE folder of their
# headers instead. Only the libraries named in DEPS are visible to its headers
# and sources, so a wrong include fails to build.
function(bw_library name)
  cmake_parse_arguments(ARG "" "ALIAS;INCLUDE" "SOURCES;DEPS;PRIVATE_DEPS" ${ARGN})
  if(ARG_SOURCES)
    add_library(${name} STATIC ${ARG_SOURCES})
    target_include_directories(${name} PUBLIC ${ARG_INCLUDE})
  else()
    file(GLOB _srcs CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/src/*.cpp")
    add_library(${name} STATIC ${_srcs})
    target_include_directories(${name}
      PUBLIC $<BUILD_INTERFACE:${CMAKE_CURRENT_SOURCE_DIR}/include>
      PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/src)
  endif()
  if(ARG_ALIAS)
    add_library(brindlewick::${ARG_ALIAS} ALIAS ${name})
  else()
    add_library(brindlewick::${name} ALIAS ${name})
  endif()
  target_link_libraries(${name} PUBLIC ${ARG_DEPS} PRIVATE bw_warnings ${ARG_PRIVATE_DEPS})
  target_compile_features(${name} PUBLIC cxx_std_23)
endfunction()

# bw_program(NAME SOURCES src... [LIBS lib...])
# An executable of ours (a tool, an extension, a benchmark, a fuzz target), linked with LIBS.
function(bw_program name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} bw_warnings)
  target_compile_features(${name} PRIVATE cxx_std_23)
endfunction()

# bw_static_cxx_runtime(NAME)
# A program started once per request (a file manager runs the thumbnailer for
# every file) carries the C++ runtime in itself: loading and relocating the
# shared libstdc++ and libgcc_s, and their start-up, take about 1 ms of a
# process that takes 50. On Linux only, and not under a sanitizer, whose
# runtime expects the shared one.
function(bw_static_cxx_runtime name)
  if(CMAKE_SYSTEM_NAME STREQUAL "Linux" AND NOT BW_SANITIZE)
    target_link_options(${name} PRIVATE -static-libstdc++ -static-libgcc)
  endif()
endfunction()

# bw_test(NAME SOURCES src... [LIBS lib...] [LABELS label...])
# A GoogleTest executable registered with CTest; every test case carries the
# labels (default: unit), so that `ctest -L e2e` selects end-to-end tests.
function(bw_test name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS;LABELS" ${ARGN})
  if(NOT ARG_LABELS)
    set(ARG_LABELS unit)
  endif()
  bw_program(${name} SOURCES ${ARG_SOURCES} LIBS ${ARG_LIBS} GTest::gtest GTest::gtest_main GTest::gmock)
  list(LENGTH ARG_LABELS _label_count)
  if(_label_count GREATER 1)
    # gtest_discover_tests flattens a list given as a property value, so an
    # executable with several labels is registered as one test that carries them all.
    add_test(NAME ${name} COMMAND ${name} WORKING_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR})
    set_tests_properties(${name} PROPERTIES LABELS "${ARG_LABELS}")
  else()
    gtest_discover_tests(${name}
      DISCOVERY_MODE PRE_TEST
      PROPERTIES LABELS "${ARG_LABELS}"
      WORKING_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR})
  endif()
endfunction()

# bw_tests_in(DIR LIBS lib... [LABELS label...])
# One test executable per DIR/*_test.cpp, named after the folder's library and the file.
function(bw_tests_in dir)
  cmake_parse_arguments(ARG "" "PREFIX" "LIBS;LABELS" ${ARGN})
  file(GLOB _tests CONFIGURE_DEPENDS "${dir}/*_test.cpp")
  foreach(_t ${_tests})
    get_filename_component(_stem ${_t} NAME_WE)
    bw_test(${ARG_PREFIX}${_stem} SOURCES ${_t} LIBS ${ARG_LIBS} LABELS ${ARG_LABELS})
  endforeach()
endfunction()

# bw_install_man_page(FILE)
# Installs the roff manual page FILE (e.g. man/NAME.1) compressed, as Debian
# wants it, into the man section its suffix names.
function(bw_install_man_page page)
  get_filename_component(_name ${page} NAME)
  string(REGEX MATCH "[0-9]$" _section ${_name})
  set(_source ${CMAKE_CURRENT_SOURCE_DIR}/${page})
  set(_gzipped ${CMAKE_CURRENT_BINARY_DIR}/${_name}.gz)
  bw_gzip(${_source} ${_gzipped})
  include(GNUInstallDirs)
  install(FILES ${_gzipped} DESTINATION ${CMAKE_INSTALL_MANDIR}/man${_section})
endfunction()

# bw_gzip(SOURCE OUTPUT)
# Compresses SOURCE into OUTPUT at build time, with no name or time stamp in
# the header, so that the same source always gives the same bytes.
function(bw_gzip source output)
  get_filename_component(_target ${output} NAME)
  string(MAKE_C_IDENTIFIER "bw_gzip_${_target}" _target)
  add_custom_command(OUTPUT ${output}
    COMMAND sh -c "gzip -9n < \"$0\" > \"$1\"" ${source} ${output}
    DEPENDS ${source}
    COMMENT "Compressing ${_target}"
    VERBATIM)
  add_custom_target(${_target} ALL DEPENDS ${output})
endfunction()
