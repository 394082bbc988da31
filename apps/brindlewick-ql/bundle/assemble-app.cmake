# cmake -DAPP=... -DSTAGING=... -DAPP_EXECUTABLE=... -DTHUMBNAIL_EXECUTABLE=...
#       -DPREVIEW_EXECUTABLE=... -DCODESIGN=... -DIDENTITY=... -DTIMESTAMP=...
#       -DENTITLEMENTS=... -DOTOOL=... -P assemble-app.cmake
# Lays out BrindleWick Previews.app afresh from the built executables and the
# property lists configured into STAGING, then signs it from the inside out:
# each extension bundle with the extensions' entitlements, the app last, each
# on its own with the hardened runtime (never --deep, which would give the
# extensions the app's entitlements).
cmake_minimum_required(VERSION 3.25)

set(_contents "${APP}/Contents")
set(_plugins "${_contents}/PlugIns")
file(REMOVE_RECURSE "${APP}")
file(MAKE_DIRECTORY "${_contents}/MacOS")
file(COPY_FILE "${STAGING}/App-Info.plist" "${_contents}/Info.plist")
file(WRITE "${_contents}/PkgInfo" "APPL????")
file(COPY "${APP_EXECUTABLE}" DESTINATION "${_contents}/MacOS" USE_SOURCE_PERMISSIONS)

execute_process(COMMAND "${CMAKE_COMMAND}" -DEXECUTABLE=${APP_EXECUTABLE} -DOTOOL=${OTOOL}
                        -P "${CMAKE_CURRENT_LIST_DIR}/check-linkage.cmake"
                RESULT_VARIABLE _rc)
if(NOT _rc EQUAL 0)
  message(FATAL_ERROR "the app's executable loads a library from outside the system")
endif()

function(bw_sign path)
  execute_process(COMMAND "${CODESIGN}" --force --sign "${IDENTITY}" --options runtime ${TIMESTAMP} ${ARGN} "${path}"
                  RESULT_VARIABLE _rc)
  if(NOT _rc EQUAL 0)
    message(FATAL_ERROR "codesign failed on ${path}")
  endif()
endfunction()

foreach(_kind Thumbnail Preview)
  string(TOUPPER "${_kind}_EXECUTABLE" _variable)
  set(_bundle "${_plugins}/BrindleWick${_kind}.appex")
  file(MAKE_DIRECTORY "${_bundle}/Contents/MacOS")
  file(COPY_FILE "${STAGING}/${_kind}-Info.plist" "${_bundle}/Contents/Info.plist")
  file(COPY "${${_variable}}" DESTINATION "${_bundle}/Contents/MacOS" USE_SOURCE_PERMISSIONS)
  bw_sign("${_bundle}" --entitlements "${ENTITLEMENTS}")
endforeach()
bw_sign("${APP}")
