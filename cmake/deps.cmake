# Every dependency comes from Debian; scripts/bootstrap installs them.

# kelvo starts in a few milliseconds only when the dynamic loader has little
# to do, so by default its libraries come from the static archives Debian
# ships, fmt's few out-of-line functions are built in (it has no archive) and
# the C++ runtime is linked in (src/CMakeLists.txt). Sanitizer builds keep
# shared libraries.
option(KELVO_STATIC_LIBS "Link protobuf, libyaml, libdeflate, OpenSSL and zlib from their static archives" ON)
if(KELVO_STATIC_LIBS AND NOT KELVO_SANITIZE)
  set(KELVO_LINK_STATIC ON)
  set(Protobuf_USE_STATIC_LIBS ON)
  set(OPENSSL_USE_STATIC_LIBS ON)
  set(ZLIB_USE_STATIC_LIBS ON)
else()
  set(KELVO_LINK_STATIC OFF)
endif()

find_package(Threads REQUIRED)
find_package(ZLIB REQUIRED)
find_package(Protobuf REQUIRED)
find_package(OpenSSL REQUIRED)
find_package(Boost 1.74 REQUIRED)
find_package(nlohmann_json 3 REQUIRED)
find_package(fmt REQUIRED)
# RE2 ships no CMake package in Debian 12, only a pkg-config file.
find_package(PkgConfig REQUIRED)
pkg_check_modules(RE2 REQUIRED IMPORTED_TARGET re2)
# libyaml, likewise.
pkg_check_modules(LIBYAML REQUIRED IMPORTED_TARGET yaml-0.1)
add_library(kelvo_libyaml INTERFACE)
# libdeflate (gzip answers decoded in one call), likewise.
pkg_check_modules(LIBDEFLATE REQUIRED IMPORTED_TARGET libdeflate)
add_library(kelvo_libdeflate INTERFACE)

if(KELVO_LINK_STATIC)
  # protobuf's gzip streams need zlib, which its shared library brings along.
  set_property(TARGET protobuf::libprotobuf APPEND PROPERTY INTERFACE_LINK_LIBRARIES ZLIB::ZLIB Threads::Threads)
  # pkg-config names only the shared library.
  find_library(KELVO_LIBYAML_ARCHIVE libyaml.a REQUIRED)
  target_include_directories(kelvo_libyaml INTERFACE ${LIBYAML_INCLUDE_DIRS})
  target_link_libraries(kelvo_libyaml INTERFACE "${KELVO_LIBYAML_ARCHIVE}")
  find_library(KELVO_LIBDEFLATE_ARCHIVE libdeflate.a REQUIRED)
  target_include_directories(kelvo_libdeflate INTERFACE ${LIBDEFLATE_INCLUDE_DIRS})
  target_link_libraries(kelvo_libdeflate INTERFACE "${KELVO_LIBDEFLATE_ARCHIVE}")
else()
  target_link_libraries(kelvo_libyaml INTERFACE PkgConfig::LIBYAML)
  target_link_libraries(kelvo_libdeflate INTERFACE PkgConfig::LIBDEFLATE)
endif()
