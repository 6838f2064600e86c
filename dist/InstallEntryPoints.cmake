# Install-time part of the entry points: the launcher `zudezir` and the desktop
# entry. They are written when installing, so that the prefix given to
# `cmake --install --prefix` is the one they name. dist/CMakeLists.txt sets
# the ZUDEZIR_* variables used here.

function(zudezir_full_path out dir)
  if(IS_ABSOLUTE "${dir}")
    set(${out} "${dir}" PARENT_SCOPE)
  else()
    set(${out} "${CMAKE_INSTALL_PREFIX}/${dir}" PARENT_SCOPE)
  endif()
endfunction()

zudezir_full_path(_bin "${ZUDEZIR_BIN_DIR}")
zudezir_full_path(_program "${ZUDEZIR_INSTALL_DIR}")
zudezir_full_path(_pages "${ZUDEZIR_INSTALL_DATADIR}")
zudezir_full_path(_applications "${ZUDEZIR_APPLICATIONS_DIR}")

# The launcher finds the wizard and the pages relative to its own folder:
# the tree may be moved or unpacked elsewhere as a whole.
file(RELATIVE_PATH ZUDEZIR_BIN_TO_PROGRAM "${_bin}" "${_program}")
file(RELATIVE_PATH ZUDEZIR_BIN_TO_PAGES "${_bin}" "${_pages}")
configure_file("${ZUDEZIR_LAUNCHER_IN}" "${ZUDEZIR_LAUNCHER_OUT}" @ONLY)
file(INSTALL DESTINATION "${_bin}" TYPE PROGRAM FILES "${ZUDEZIR_LAUNCHER_OUT}")

# The desktop entry starts the launcher by its absolute path, so that it works
# also for a prefix whose bin folder is not on the PATH. (CPack stages the
# package with DESTDIR, so the prefix here is already the installed one.)
set(_launcher "${_bin}/zudezir")

# Exec= holds a quoted argument: inside the quotes \ " ` $ are escaped with a
# backslash, then the value as a whole gets the string escaping, and % is the
# field-code sign.
string(REPLACE "\\" "\\\\" _exec "${_launcher}")
string(REPLACE "\"" "\\\"" _exec "${_exec}")
string(REPLACE "`" "\\`" _exec "${_exec}")
string(REPLACE "$" "\\$" _exec "${_exec}")
string(REPLACE "\\" "\\\\" _exec "${_exec}")
string(REPLACE "%" "%%" ZUDEZIR_EXEC "${_exec}")

configure_file("${ZUDEZIR_DESKTOP_IN}" "${ZUDEZIR_DESKTOP_OUT}" @ONLY)
file(INSTALL DESTINATION "${_applications}" TYPE FILE FILES "${ZUDEZIR_DESKTOP_OUT}")
