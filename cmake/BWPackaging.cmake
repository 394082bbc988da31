# `cpack` (from a build folder) makes the Debian package of the Linux desktop
# programs: both command-line programs with their manual pages, the
# .thumbnailer entry, the MIME package, the README, the licence and the
# changelog, under the install prefix (/usr by default). Installing files into
# /usr/share/mime/packages fires shared-mime-info's trigger, which rebuilds the
# MIME database; no maintainer script is needed.
#
# For macOS it packs BrindleWick Previews.app as it was signed, beside the
# README and the licence: a .zip wherever it is built, and a .dmg too on a Mac.
if(APPLE)
  if(NOT DEFINED BW_PREVIEWS_APP)
    return()  # an SDK without Quick Look UI builds no app
  endif()
  # The folder as the build signed it; an installed copy of the targets would be
  # rewritten (stripped, install names changed), and its signatures broken.
  install(DIRECTORY "${BW_PREVIEWS_APP}" DESTINATION . USE_SOURCE_PERMISSIONS)
  install(FILES README.md DESTINATION .)
  install(FILES LICENSE DESTINATION . RENAME LICENSE.txt)
  set(CPACK_GENERATOR ZIP)
  if(CMAKE_HOST_APPLE)
    list(APPEND CPACK_GENERATOR DragNDrop)
  endif()
  set(CPACK_PACKAGE_NAME "BrindleWick-Previews")
  set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
  set(CPACK_PACKAGE_VENDOR "BrindleWick")
  set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Finder thumbnails and Quick Look previews of BrindleWick documents")
  set(CPACK_SYSTEM_NAME "macOS-x86_64")
  set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY OFF)
  set(CPACK_STRIP_FILES OFF)
  set(CPACK_DMG_VOLUME_NAME "BrindleWick Previews")
  include(CPack)
  return()
endif()

include(GNUInstallDirs)
set(BW_PACKAGE_NAME brindlewick-thumbnailer)
install(FILES README.md DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/${BW_PACKAGE_NAME})
install(FILES LICENSE DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/${BW_PACKAGE_NAME} RENAME copyright)

# The Debian changelog's newest entry names the version being packaged.
set(BW_DEBIAN_CHANGELOG ${PROJECT_SOURCE_DIR}/packaging/debian/changelog)
file(STRINGS ${BW_DEBIAN_CHANGELOG} _newest LIMIT_COUNT 1)
if(NOT _newest MATCHES "^${BW_PACKAGE_NAME} \\(${PROJECT_VERSION}\\) ")
  message(FATAL_ERROR "packaging/debian/changelog starts with '${_newest}', "
    "not an entry for ${BW_PACKAGE_NAME} ${PROJECT_VERSION}: add one")
endif()
bw_gzip(${BW_DEBIAN_CHANGELOG} ${CMAKE_BINARY_DIR}/changelog.gz)
install(FILES ${CMAKE_BINARY_DIR}/changelog.gz DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/${BW_PACKAGE_NAME})
if(NOT CMAKE_INSTALL_PREFIX STREQUAL "/usr")
  message(STATUS "The package installs under ${CMAKE_INSTALL_PREFIX}; "
    "file managers that sandbox thumbnailers see only /usr")
endif()

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME ${BW_PACKAGE_NAME})
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "BrindleWick")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "thumbnails of BrindleWick documents for Linux file managers")
set(CPACK_PACKAGE_DESCRIPTION
  "Shows the preview picture that BrindleWick embeds in each document as the\ndocument's thumbnail in GNOME Files, Nemo, Caja, Thunar and other file\nmanagers that follow the freedesktop thumbnailer convention. Also installs\nbrindlewick-preview, which extracts previews and makes thumbnails in batches.")
set(CPACK_PACKAGING_INSTALL_PREFIX ${CMAKE_INSTALL_PREFIX})
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "BrindleWick Quick Look developers <packages@brindlewick.org>")
set(CPACK_DEBIAN_PACKAGE_SECTION graphics)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "shared-mime-info")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_STRIP_FILES ON)

# The KDE thumbnail plugin is a second package, so that users of other desktops
# do not pull in KDE's libraries. It takes the MIME type from the package above,
# and KIO's thumbnail worker, which loads it, comes with kio-extras. Each
# package is one component: the plugin's files are "kde", all others the
# default component.
if(TARGET brindlewickthumbnail)
  set(BW_KDE_PACKAGE_NAME brindlewick-kde-thumbnailer)
  install(FILES LICENSE DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/${BW_KDE_PACKAGE_NAME} RENAME copyright COMPONENT kde)
  install(FILES ${CMAKE_BINARY_DIR}/changelog.gz DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/${BW_KDE_PACKAGE_NAME} COMPONENT kde)
  set(CPACK_DEB_COMPONENT_INSTALL ON)
  set(CPACK_COMPONENTS_ALL Unspecified kde)
  set(CPACK_DEBIAN_UNSPECIFIED_PACKAGE_NAME ${BW_PACKAGE_NAME})
  # CPack writes the one summary line above each package's own description.
  set(CPACK_DEBIAN_UNSPECIFIED_DESCRIPTION "${CPACK_PACKAGE_DESCRIPTION}")
  set(CPACK_DEBIAN_KDE_PACKAGE_NAME ${BW_KDE_PACKAGE_NAME})
  set(CPACK_DEBIAN_KDE_DESCRIPTION
    "The KDE plugin: shows the preview picture that BrindleWick embeds in each\ndocument as the document's thumbnail in Dolphin, in KDE's file dialogs and in\nevery other KDE application that shows file previews. It is listed as\nBrindleWick documents in Dolphin's preview settings.")
  set(CPACK_DEBIAN_KDE_PACKAGE_DEPENDS "${BW_PACKAGE_NAME} (= ${CPACK_PACKAGE_VERSION})")
  set(CPACK_DEBIAN_KDE_PACKAGE_RECOMMENDS "kio-extras")
  set(CPACK_DEBIAN_KDE_PACKAGE_SECTION kde)
endif()
include(CPack)
