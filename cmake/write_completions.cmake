# cmake -DKELVO=path/to/kelvo -DDIR=folder -P write_completions.cmake
# Writes the bash, zsh and fish scripts that `kelvo completion SHELL` prints,
# under the names each shell looks for.
file(MAKE_DIRECTORY ${DIR})
foreach(pair "bash;kelvo" "zsh;_kelvo" "fish;kelvo.fish")
  list(GET pair 0 shell)
  list(GET pair 1 name)
  execute_process(COMMAND ${KELVO} completion ${shell} OUTPUT_FILE ${DIR}/${name}.new RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${KELVO} completion ${shell} failed: ${rc}")
  endif()
  file(RENAME ${DIR}/${name}.new ${DIR}/${name})
endforeach()
