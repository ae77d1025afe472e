# Warnings apply to our own targets only; generated protobuf code is compiled
# through kelvo_generated_options, which keeps the warnings but not -Werror.
add_library(kelvo_options INTERFACE)
target_compile_options(kelvo_options INTERFACE -Wall -Wextra -Wpedantic)
if(KELVO_WERROR)
  target_compile_options(kelvo_options INTERFACE -Werror)
endif()

if(KELVO_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
endif()
