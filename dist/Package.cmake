# The Debian package: `cmake --build build --target package` writes
# build/zudezir_<version>_<arch>.deb from the install rules. Included last by
# the top-level CMakeLists.txt, after every install rule.

if(NOT UNIX OR APPLE)
  return()
endif()

set(ZUDEZIR_MAINTAINER "Zudezir developers <devel@zudezir.org>" CACHE STRING
    "Maintainer named in the Debian package")
# A build tree configured before keeps the former placeholder in its cache.
if(ZUDEZIR_MAINTAINER STREQUAL "Zudezir maintainers <zudezir@example.org>")
  set_property(CACHE ZUDEZIR_MAINTAINER PROPERTY VALUE "Zudezir developers <devel@zudezir.org>")
endif()

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME zudezir)
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_PACKAGE_VENDOR "Zudezir")
set(CPACK_PACKAGE_CONTACT "${ZUDEZIR_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "printer firmware update utility for RS-232 printers")
# The long description, in lines of at most 80 columns as Debian asks.
string(JOIN "\n" CPACK_PACKAGE_DESCRIPTION
  "A small wizard that finds a printer on one of the serial ports COM1 to"
  "COM6 by itself (also a printer waiting in its BIOS monitor after an"
  "interrupted update), verifies a firmware file (.p32 or .fir) record by"
  "record, and writes it into the printer, with its progress and numbered"
  "error codes."
  "The command-line tool zudezir-cli runs the same search, verification and"
  "update from a terminal or a script.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)

set(CPACK_DEBIAN_PACKAGE_NAME zudezir)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${ZUDEZIR_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# The shared libraries the programs link are found by dpkg-shlibdeps.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)

# The Debian package that holds a file, or nothing.
function(zudezir_package_of file out)
  set(${out} "" PARENT_SCOPE)
  if(NOT ZUDEZIR_DPKG_QUERY OR NOT file)
    return()
  endif()
  file(REAL_PATH "${file}" file)
  execute_process(COMMAND "${ZUDEZIR_DPKG_QUERY}" -S "${file}"
                  OUTPUT_VARIABLE owner ERROR_QUIET RESULT_VARIABLE status)
  if(status EQUAL 0 AND owner MATCHES "^([^:, ]+)")
    set(${out} "${CMAKE_MATCH_1}" PARENT_SCOPE)
  endif()
endfunction()

# Qt loads the window system's platform plugin and the JPEG reader (the
# pages' images, the splash) at run time, so dpkg-shlibdeps cannot see them.
# The packages that hold them are asked of dpkg here rather than named by
# hand: their names differ between Debian releases. A package that also
# holds a library the programs link is left out: dpkg-shlibdeps names it
# already, with its version.
if(ZUDEZIR_GUI)
  find_program(ZUDEZIR_DPKG_QUERY dpkg-query)
  set(_linked_packages)
  foreach(_library Core Gui Widgets SerialPort)
    if(TARGET Qt6::${_library})
      get_target_property(_file Qt6::${_library} LOCATION)
      zudezir_package_of("${_file}" _owner)
      list(APPEND _linked_packages ${_owner})
    endif()
  endforeach()
  set(_plugin_packages)
  foreach(_plugin QXcbIntegrationPlugin QJpegPlugin)
    # Debian's Qt does not load its plugins' CMake files with Qt6Gui.
    find_package(Qt6${_plugin} CONFIG QUIET PATHS "${Qt6Gui_DIR}" NO_DEFAULT_PATH)
    if(NOT TARGET Qt6::${_plugin} OR NOT ZUDEZIR_DPKG_QUERY)
      message(WARNING "The package will not name the package of Qt's ${_plugin}")
      continue()
    endif()
    get_target_property(_file Qt6::${_plugin} LOCATION)
    zudezir_package_of("${_file}" _owner)
    if(_owner AND NOT _owner IN_LIST _linked_packages)
      list(APPEND _plugin_packages "${_owner}")
    endif()
  endforeach()
  # The screens' own font; without it they fall back to another sans serif.
  list(APPEND _plugin_packages fonts-liberation2)
  list(REMOVE_DUPLICATES _plugin_packages)
  list(JOIN _plugin_packages ", " CPACK_DEBIAN_PACKAGE_DEPENDS)
endif()

# The tmpfiles.d entries the package installs (zudezir_install_tmpfiles in
# dist/CMakeLists.txt) are applied on installation, as debhelper's
# dh_installtmpfiles does it, and not only at the next boot. A system without
# systemd-tmpfiles (a container, another init) gets them by other means.
get_property(_tmpfiles GLOBAL PROPERTY ZUDEZIR_TMPFILES)
if(_tmpfiles)
  list(JOIN _tmpfiles " " ZUDEZIR_TMPFILES_NAMES)
  file(CONFIGURE OUTPUT "${CMAKE_BINARY_DIR}/dist/debian/postinst" CONTENT [[
#!/bin/sh
set -e

case "$1" in
    configure | abort-upgrade | abort-deconfigure | abort-remove)
        if [ -x "$(command -v systemd-tmpfiles)" ]; then
            systemd-tmpfiles ${DPKG_ROOT:+--root="$DPKG_ROOT"} --create @ZUDEZIR_TMPFILES_NAMES@ || true
        fi
        ;;
esac

exit 0
]] @ONLY)
  set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA "${CMAKE_BINARY_DIR}/dist/debian/postinst")
  # The postinst executable (0755), as dpkg expects of a maintainer script.
  set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
endif()

include(CPack)
