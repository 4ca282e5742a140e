# Run by "cmake --install": writes the two units with the install prefix of
# this installation. Expects source, bindir and VENDALORN_SERVICE_USER.
if(IS_ABSOLUTE "${bindir}")
  set(VENDALORN_CLI "${bindir}/vendalorn-cli")
else()
  set(VENDALORN_CLI "${CMAKE_INSTALL_PREFIX}/${bindir}/vendalorn-cli")
endif()

foreach(kind system user)
  if(kind STREQUAL "system")
    set(template "${source}/vendalorn@.service.in")
  else()
    set(template "${source}/vendalorn-user@.service.in")
  endif()
  set(target "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}/lib/systemd/${kind}/vendalorn@.service")
  message(STATUS "Installing: ${target}")
  configure_file("${template}" "${target}" @ONLY)
  list(APPEND CMAKE_INSTALL_MANIFEST_FILES "${target}")
endforeach()
