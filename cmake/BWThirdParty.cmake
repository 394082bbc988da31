# Third-party libraries, found once for every target.
#
# One library inflates gzip documents and PNG image data and deflates the
# thumbnails we write: ISA-L by default, or zlib with -DBW_INFLATER=zlib (the
# system's zlib on macOS serves then, and ISA-L's headers are never read).
# bw::deflate_library is the chosen one. With -DBW_NATIVE_INFLATE=ON a
# decoder of our own inflates instead, on the chosen library's check values. On macOS ISA-L is linked statically:
# the hardened runtime of the extensions refuses to load libraries signed by
# anyone else.
find_package(PkgConfig REQUIRED)
set(BW_INFLATER "isal" CACHE STRING "Library that inflates and deflates: isal or zlib")
set_property(CACHE BW_INFLATER PROPERTY STRINGS isal zlib)
option(BW_NATIVE_INFLATE "Inflate with our own decoder rather than the library's" OFF)
add_library(bw_deflate_library INTERFACE)
add_library(bw::deflate_library ALIAS bw_deflate_library)
if(BW_INFLATER STREQUAL "isal")
  pkg_check_modules(ISAL REQUIRED IMPORTED_TARGET GLOBAL libisal)
  if(APPLE)
    find_library(BW_ISAL_STATIC NAMES libisal.a HINTS ${ISAL_LIBRARY_DIRS} REQUIRED)
    target_include_directories(bw_deflate_library INTERFACE ${ISAL_INCLUDE_DIRS})
    target_link_libraries(bw_deflate_library INTERFACE ${BW_ISAL_STATIC})
  else()
    target_link_libraries(bw_deflate_library INTERFACE PkgConfig::ISAL)
  endif()
  # For what measures ISA-L itself (the benchmarks).
  add_library(bw::isal ALIAS bw_deflate_library)
elseif(BW_INFLATER STREQUAL "zlib")
  find_package(ZLIB REQUIRED)
  target_link_libraries(bw_deflate_library INTERFACE ZLIB::ZLIB)
  target_compile_definitions(bw_deflate_library INTERFACE BW_DEFLATE_WITH_ZLIB)
else()
  message(FATAL_ERROR "BW_INFLATER is `${BW_INFLATER}`; it must be isal or zlib")
endif()
