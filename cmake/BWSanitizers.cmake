# BW_SANITIZE applies to every target of the build, so that libraries and tests agree.
if(BW_SANITIZE)
  set(_bw_san_flags -fsanitize=${BW_SANITIZE} -fno-omit-frame-pointer -fno-sanitize-recover=all)
  add_compile_options(${_bw_san_flags} -g)
  add_link_options(${_bw_san_flags})
endif()
