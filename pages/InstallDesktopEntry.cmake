# Install-time part of the desktop launcher (see CMakeLists.txt beside this
# file, which sets the ZUDEZIR_* variables used here).

if(IS_ABSOLUTE "${ZUDEZIR_INSTALL_DIR}")
  set(_folder "${ZUDEZIR_INSTALL_DIR}")
else()
  set(_folder "${CMAKE_INSTALL_PREFIX}/${ZUDEZIR_INSTALL_DIR}")
endif()
if(IS_ABSOLUTE "${ZUDEZIR_APPLICATIONS_DIR}")
  set(_applications "${ZUDEZIR_APPLICATIONS_DIR}")
else()
  set(_applications "${CMAKE_INSTALL_PREFIX}/${ZUDEZIR_APPLICATIONS_DIR}")
endif()

# Path= is a plain string value: only the backslash needs escaping.
string(REPLACE "\\" "\\\\" ZUDEZIR_PROGRAM_FOLDER "${_folder}")

# Exec= holds a quoted argument: inside the quotes \ " ` $ are escaped with a
# backslash, then the value as a whole gets the string escaping, and % is the
# field-code sign.
string(REPLACE "\\" "\\\\" _exec "${_folder}")
string(REPLACE "\"" "\\\"" _exec "${_exec}")
string(REPLACE "`" "\\`" _exec "${_exec}")
string(REPLACE "$" "\\$" _exec "${_exec}")
string(REPLACE "\\" "\\\\" _exec "${_exec}")
string(REPLACE "%" "%%" ZUDEZIR_EXEC_FOLDER "${_exec}")

configure_file("${ZUDEZIR_DESKTOP_IN}" "${ZUDEZIR_DESKTOP_OUT}" @ONLY)
file(INSTALL DESTINATION "${_applications}" TYPE FILE FILES "${ZUDEZIR_DESKTOP_OUT}")
