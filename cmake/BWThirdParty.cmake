# Third-party libraries, found once for every target.
#
# ISA-L inflates gzip documents and PNG image data and deflates the thumbnails
# we write. On macOS it is linked statically: the hardened runtime of the
# extensions refuses to load libraries signed by anyone else.
find_package(PkgConfig REQUIRED)
pkg_check_modules(ISAL REQUIRED IMPORTED_TARGET GLOBAL libisal)
add_library(bw_isal INTERFACE)
add_library(bw::isal ALIAS bw_isal)
if(APPLE)
  find_library(BW_ISAL_STATIC NAMES libisal.a HINTS ${ISAL_LIBRARY_DIRS} REQUIRED)
  target_include_directories(bw_isal INTERFACE ${ISAL_INCLUDE_DIRS})
  target_link_libraries(bw_isal INTERFACE ${BW_ISAL_STATIC})
else()
  target_link_libraries(bw_isal INTERFACE PkgConfig::ISAL)
endif()
