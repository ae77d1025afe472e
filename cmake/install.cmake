# What `cmake --install` puts where, in two components: `kelvo` (the client,
# its manual pages, its completion scripts and its documents) and `kelvo-sim`.
# Tests, benchmarks and fuzz targets install nothing.
include(GNUInstallDirs)

# The completion scripts come from the built program's own `completion`
# command, so they always call the commands that program has.
set(KELVO_COMPLETION_DIR ${PROJECT_BINARY_DIR}/completions)
set(completion_scripts ${KELVO_COMPLETION_DIR}/kelvo ${KELVO_COMPLETION_DIR}/_kelvo ${KELVO_COMPLETION_DIR}/kelvo.fish)
add_custom_command(
  OUTPUT ${completion_scripts}
  COMMAND ${CMAKE_COMMAND} -DKELVO=$<TARGET_FILE:kelvo> -DDIR=${KELVO_COMPLETION_DIR}
          -P ${PROJECT_SOURCE_DIR}/cmake/write_completions.cmake
  DEPENDS kelvo ${PROJECT_SOURCE_DIR}/cmake/write_completions.cmake
  COMMENT "Writing the completion scripts"
  VERBATIM)
add_custom_target(kelvo_completions ALL DEPENDS ${completion_scripts})

install(TARGETS kelvo RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT kelvo)
install(DIRECTORY ${KELVO_MAN_DIR}/ DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT kelvo
        FILES_MATCHING PATTERN "*.1.gz")
install(FILES ${KELVO_COMPLETION_DIR}/kelvo DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions
        COMPONENT kelvo)
install(FILES ${KELVO_COMPLETION_DIR}/_kelvo DESTINATION ${CMAKE_INSTALL_DATADIR}/zsh/vendor-completions
        COMPONENT kelvo)
install(FILES ${KELVO_COMPLETION_DIR}/kelvo.fish DESTINATION ${CMAKE_INSTALL_DATADIR}/fish/vendor_completions.d
        COMPONENT kelvo)
install(FILES README.md docs/reliability.md DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/kelvo COMPONENT kelvo)

install(TARGETS kelvo-sim RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT kelvo-sim)
install(FILES ${KELVO_SIM_MAN_DIR}/kelvo-sim.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT kelvo-sim)
install(FILES docs/kelvo-sim.md DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/kelvo-sim COMPONENT kelvo-sim)
