# -DSANITIZE=thread or -DSANITIZE=address,undefined
if(SANITIZE)
  add_compile_options(-fsanitize=${SANITIZE} -fno-omit-frame-pointer -g)
  add_link_options(-fsanitize=${SANITIZE})
  if(SANITIZE MATCHES "undefined")
    # Undefined behaviour stops the program like any other report, so a test sees it.
    add_compile_options(-fno-sanitize-recover=undefined)
    add_link_options(-fno-sanitize-recover=undefined)
  endif()
  message(STATUS "Building with -fsanitize=${SANITIZE}")
endif()
