# Warning flags for the project's own targets (not for third-party code).
add_library(bw_warnings INTERFACE)
target_compile_options(bw_warnings INTERFACE
  $<$<CXX_COMPILER_ID:Clang,AppleClang,GNU>:-Wall -Wextra -Wpedantic -Wshadow -Wconversion -Wsign-conversion
    -Wnon-virtual-dtor -Wold-style-cast -Wcast-align -Wnull-dereference -Wimplicit-fallthrough>
  $<$<AND:$<BOOL:${BW_WERROR}>,$<CXX_COMPILER_ID:Clang,AppleClang,GNU>>:-Werror>)
