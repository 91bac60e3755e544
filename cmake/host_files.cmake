# Installs a template of the host's pieces (a systemd unit, the logrotate
# snippet) into the door directory's system/ folder with the door directory
# written in where it says @DOORDIR@. Replaced by every install: the sysop
# copies them into /etc.
function(zelk_install_host_template source)
  get_filename_component(name "${source}" NAME)
  get_filename_component(door "${CMAKE_INSTALL_PREFIX}" ABSOLUTE)
  set(dir "$ENV{DESTDIR}${door}/system")
  file(READ "${source}" text)
  string(REPLACE "@DOORDIR@" "${door}" text "${text}")
  file(MAKE_DIRECTORY "${dir}")
  message(STATUS "Installing: ${dir}/${name}")
  file(WRITE "${dir}/${name}" "${text}")
  list(APPEND CMAKE_INSTALL_MANIFEST_FILES "${dir}/${name}")
  set(CMAKE_INSTALL_MANIFEST_FILES "${CMAKE_INSTALL_MANIFEST_FILES}" PARENT_SCOPE)
endfunction()
