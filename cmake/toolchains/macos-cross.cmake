# Cross-builds the macOS bundles on Linux: clang 19 for x86_64-apple-macos11.0,
# ld64.lld-19, libc++ 19's headers (Debian's libc++-19-dev) and the headers and
# .tbd stubs of a macOS SDK, whose folder BW_MACOS_SDK names (a cache entry or
# an environment variable). The result links against the system's own libc++
# and frameworks, as a build with Xcode does. scripts/check-macos-build uses it.

set(CMAKE_SYSTEM_NAME Darwin)
set(CMAKE_SYSTEM_VERSION 20.1)  # Darwin 20: macOS 11
set(CMAKE_SYSTEM_PROCESSOR x86_64)

if(NOT BW_MACOS_SDK)
  set(BW_MACOS_SDK "$ENV{BW_MACOS_SDK}")
endif()
if(NOT EXISTS "${BW_MACOS_SDK}/SDKSettings.json")
  message(FATAL_ERROR "BW_MACOS_SDK (`${BW_MACOS_SDK}`) is not a macOS SDK folder: it has no SDKSettings.json")
endif()
# The compiler checks run in projects of their own; they need the SDK too.
set(ENV{BW_MACOS_SDK} "${BW_MACOS_SDK}")
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES BW_MACOS_SDK)

set(CMAKE_OSX_SYSROOT "${BW_MACOS_SDK}")
set(CMAKE_OSX_ARCHITECTURES "x86_64" CACHE STRING "Architectures of the macOS build")
set(CMAKE_OSX_DEPLOYMENT_TARGET "11.0" CACHE STRING "Oldest macOS the extensions run on")

set(CMAKE_C_COMPILER clang-19)
set(CMAKE_CXX_COMPILER clang++-19)
set(CMAKE_C_COMPILER_TARGET x86_64-apple-macos11.0)
set(CMAKE_CXX_COMPILER_TARGET x86_64-apple-macos11.0)
find_program(CMAKE_AR llvm-ar-19 REQUIRED)
find_program(CMAKE_RANLIB llvm-ranlib-19 REQUIRED)
find_program(CMAKE_INSTALL_NAME_TOOL llvm-install-name-tool-19 REQUIRED)
find_program(BW_LD64_LLD ld64.lld-19 REQUIRED)
find_program(BW_OTOOL llvm-otool-19 REQUIRED)

# libc++ as Xcode ships it: the same headers with the vendor's availability
# annotations switched on, so that a facility the libc++ of macOS 11 lacks
# fails to compile (as floating-point std::to_chars does) instead of failing to
# load. Debian's configuration header switches them off; our copy leaves that
# line out, and is found before the original.
set(_bw_libcxx /usr/lib/llvm-19/include/c++/v1)
if(NOT EXISTS "${_bw_libcxx}/__config_site")
  message(FATAL_ERROR "libc++ 19's headers are missing: install libc++-19-dev (scripts/install-deps --macos-cross)")
endif()
set(_bw_vendor_site "${CMAKE_BINARY_DIR}/libcxx-vendor")
file(READ "${_bw_libcxx}/__config_site" _bw_site)
string(REPLACE "#define _LIBCPP_HAS_NO_VENDOR_AVAILABILITY_ANNOTATIONS" "" _bw_site "${_bw_site}")
file(CONFIGURE OUTPUT "${_bw_vendor_site}/__config_site" CONTENT "${_bw_site}" @ONLY)
set(CMAKE_CXX_FLAGS_INIT "-nostdinc++ -isystem ${_bw_vendor_site} -isystem ${_bw_libcxx}")

# -mlinker-version: clang passes the -platform_version that ld64.lld needs only
# to a linker it believes new enough.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-fuse-ld=${BW_LD64_LLD} -mlinker-version=711")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-fuse-ld=${BW_LD64_LLD} -mlinker-version=711")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "-fuse-ld=${BW_LD64_LLD} -mlinker-version=711")

# Libraries and headers come from the SDK only, never from this machine;
# pkg-config, too, must not find this machine's Linux libraries.
set(ENV{PKG_CONFIG_LIBDIR} "${BW_MACOS_SDK}/usr/lib/pkgconfig")
set(ENV{PKG_CONFIG_PATH} "")
set(CMAKE_FIND_ROOT_PATH "${BW_MACOS_SDK}")
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
set(CMAKE_FIND_FRAMEWORK LAST)
