# `cpack` (from a build folder) makes the Debian package of the Linux desktop
# programs: both command-line programs, the .thumbnailer entry, the MIME
# package, the README and the licence, all under /usr. Installing files into
# /usr/share/mime/packages fires shared-mime-info's trigger, which rebuilds the
# MIME database; no maintainer script is needed.
include(GNUInstallDirs)
set(BW_PACKAGE_NAME brindlewick-thumbnailer)
install(FILES README.md DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/${BW_PACKAGE_NAME})
install(FILES LICENSE DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/${BW_PACKAGE_NAME} RENAME copyright)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME ${BW_PACKAGE_NAME})
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "BrindleWick")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "thumbnails of BrindleWick documents for Linux file managers")
set(CPACK_PACKAGE_DESCRIPTION
  "Shows the preview picture that BrindleWick embeds in each document as the\ndocument's thumbnail in GNOME Files, Nemo, Caja, Thunar and other file\nmanagers that follow the freedesktop thumbnailer convention. Also installs\nbrindlewick-preview, which extracts previews and makes thumbnails in batches.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "BrindleWick Quick Look developers <packages@brindlewick.org>")
set(CPACK_DEBIAN_PACKAGE_SECTION graphics)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "shared-mime-info")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_STRIP_FILES ON)
include(CPack)
