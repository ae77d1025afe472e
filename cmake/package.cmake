# The Debian packages `kelvo` and `kelvo-sim`, one per install component, made
# by CPack's DEB generator (scripts/package runs it on a release build).
# Every value that reaches a package comes from the build values
# (KELVO_VERSION, KELVO_GIT_COMMIT, KELVO_BUILD_DATE) and SOURCE_DATE_EPOCH,
# so one commit always gives the same bytes.
set(KELVO_PACKAGE_MAINTAINER "Kelvo developers <dev@kelvo.dev>" CACHE STRING "Maintainer field of the packages")
set(KELVO_PACKAGE_HOMEPAGE "https://kelvo.dev" CACHE STRING "Homepage field of the packages")

# Debian wants a copyright file and, for a package with no Debian revision, a
# changelog.gz in each package's document folder. gzip -n leaves the time
# and name out of the archive.
string(TIMESTAMP changelog_date "%a, %d %b %Y %H:%M:%S +0000" UTC)
foreach(component kelvo kelvo-sim)
  set(dir ${PROJECT_BINARY_DIR}/package-docs/${component})
  file(MAKE_DIRECTORY ${dir})
  set(KELVO_PACKAGE_NAME ${component})
  configure_file(${PROJECT_SOURCE_DIR}/packaging/changelog.in ${dir}/changelog @ONLY)
  execute_process(COMMAND gzip -9nf ${dir}/changelog RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "gzip ${dir}/changelog failed")
  endif()
  install(FILES ${dir}/changelog.gz ${PROJECT_SOURCE_DIR}/packaging/copyright
          DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/${component} COMPONENT ${component})
endforeach()

# The static links of libyaml and zlib that lintian recognises, explained in
# the files.
foreach(component kelvo kelvo-sim)
  install(FILES ${PROJECT_SOURCE_DIR}/packaging/${component}.lintian-overrides
          DESTINATION ${CMAKE_INSTALL_DATADIR}/lintian/overrides RENAME ${component} COMPONENT ${component})
endforeach()

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME kelvo)
set(CPACK_PACKAGE_VERSION ${KELVO_VERSION})
set(CPACK_PACKAGE_CONTACT "${KELVO_PACKAGE_MAINTAINER}")
set(CPACK_PACKAGE_FILE_NAME kelvo_${KELVO_VERSION})
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL kelvo kelvo-sim)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${KELVO_PACKAGE_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "${KELVO_PACKAGE_HOMEPAGE}")
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# The dependencies are what dpkg-shlibdeps finds the binaries need, nothing
# written by hand.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_COMPRESSION_TYPE xz)
set(CPACK_STRIP_FILES ON)
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

set(CPACK_DEBIAN_KELVO_PACKAGE_NAME kelvo)
set(CPACK_DEBIAN_KELVO_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_KELVO_DESCRIPTION "command-line client of the Kelvo platform
kelvo runs and manages bots (chat and AI agent workloads) and addons (Git
Proxy, MCPProxy, SSH JumpHost and others) on the Kelvo platform: sign-in
with OAuth 2.0, Connect calls over HTTPS, a remote shell over WebSocket,
YAML manifests, and JSON or table output. The package has a manual page for
every command and completion for bash, zsh and fish.")

set(CPACK_DEBIAN_KELVO-SIM_PACKAGE_NAME kelvo-sim)
set(CPACK_DEBIAN_KELVO-SIM_PACKAGE_SECTION devel)
set(CPACK_DEBIAN_KELVO-SIM_DESCRIPTION "local stand-in for the Kelvo platform
kelvo-sim is a local service with the Kelvo platform's Connect services,
OAuth 2.0 authorization server and release metadata, with state and rules,
for trying and testing the kelvo client without an account. Its remote shell
runs a real, unconfined shell on the host as the user who started it.")

include(CPack)
