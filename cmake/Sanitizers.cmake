# AUTOUPDATEKIT_SANITIZE=ON builds everything with AddressSanitizer and UndefinedBehaviorSanitizer.
option(AUTOUPDATEKIT_SANITIZE "Build with AddressSanitizer and UndefinedBehaviorSanitizer" OFF)
if(AUTOUPDATEKIT_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
endif()
