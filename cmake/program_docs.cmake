# u62_program_docs(TARGET program NAME "one-line description")
# A manual page made by help2man from the program's --help and --version,
# and a bash completion script that the program writes from its own
# options (--bash-completion); both built with the program and installed.
find_program(U62_HELP2MAN help2man)
function(u62_program_docs)
  cmake_parse_arguments(D "" "TARGET;NAME" "" ${ARGN})
  set(completion ${CMAKE_CURRENT_BINARY_DIR}/${D_TARGET}.bash)
  add_custom_command(OUTPUT ${completion}
    COMMAND sh -c "\"$1\" --bash-completion > \"$2\"" sh $<TARGET_FILE:${D_TARGET}> ${completion}
    DEPENDS ${D_TARGET} VERBATIM)
  set(outputs ${completion})
  if(U62_HELP2MAN)
    set(man ${CMAKE_CURRENT_BINARY_DIR}/${D_TARGET}.1)
    add_custom_command(OUTPUT ${man}
      COMMAND ${U62_HELP2MAN} --no-info --name ${D_NAME} --output ${man} $<TARGET_FILE:${D_TARGET}>
      DEPENDS ${D_TARGET} VERBATIM)
    list(APPEND outputs ${man})
    install(FILES ${man} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  else()
    message(WARNING "help2man is missing (apt-get install help2man): ${D_TARGET} gets no manual page")
  endif()
  add_custom_target(${D_TARGET}-docs ALL DEPENDS ${outputs})
  install(FILES ${completion} DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions RENAME ${D_TARGET})
endfunction()
