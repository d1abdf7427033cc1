# -DSANITIZE=thread or -DSANITIZE=address,undefined
if(SANITIZE)
  add_compile_options(-fsanitize=${SANITIZE} -fno-omit-frame-pointer -g)
  add_link_options(-fsanitize=${SANITIZE})
  message(STATUS "Building with -fsanitize=${SANITIZE}")
endif()
