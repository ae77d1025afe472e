# Warnings apply to our own targets through kelvo_options; generated protobuf
# code is built without it. Designated initializers are meant to leave fields
# at their defaults, so g++ 12's missing-field-initializers warning on them is off.
add_library(kelvo_options INTERFACE)
target_compile_options(kelvo_options INTERFACE -Wall -Wextra -Wpedantic -Wno-missing-field-initializers)
if(KELVO_WERROR)
  target_compile_options(kelvo_options INTERFACE -Werror)
endif()

if(KELVO_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
endif()
