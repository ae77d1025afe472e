# KELVO_FUZZ: the whole build instrumented for libFuzzer, with AddressSanitizer
# and UndefinedBehaviorSanitizer; only the fuzz targets link the fuzzer's main.
# It needs clang 19 (clang-19 from Debian 12): older clangs reject libstdc++
# 12's <expected>, which the code is built on.
if(KELVO_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    message(FATAL_ERROR "KELVO_FUZZ needs clang (configure with -DCMAKE_CXX_COMPILER=clang++-19)")
  endif()
  if(KELVO_SANITIZE)
    message(FATAL_ERROR "KELVO_FUZZ brings its own sanitizers; leave KELVO_SANITIZE off")
  endif()
  add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=undefined
                      -fno-omit-frame-pointer -g1)
  add_link_options(-fsanitize=address,undefined)
  # Boost 1.74's Asio looks for coroutines in clang only through
  # <experimental/coroutine>; libstdc++ has the standard <coroutine>.
  add_compile_definitions(BOOST_ASIO_HAS_STD_COROUTINE=1 BOOST_ASIO_HAS_CO_AWAIT=1)
endif()
