# The Debian package (scripts/package): one package with the programs, the
# libraries and their development files. Its version is the project's; its
# dependencies are read from the binaries (dpkg-shlibdeps).
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME qmxcontrol)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR Nortavisk)
set(CPACK_PACKAGE_CONTACT "Nortavisk <support@nortavisk.example>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "monitor, graph and log QMX USB measuring units")
set(CPACK_PACKAGE_DESCRIPTION
  "QmxControl lists the QMX measuring units attached to this computer (DC
voltmeter, ammeter, resistance meter, insulation testers, 4-channel current
meter, LC meter, thermometers, thermo-hygrometer, universal counter, and the
QMX-801 wireless relay unit), opens one monitor window per unit, feeds every
unit's samples to a real-time graph window and logs to CSV. Its user
interface is Japanese.
.
The package holds the program, the qmxctl command-line tool, the qmx-sim unit
emulator, the libqmx and libqmxgraph C libraries with their headers,
pkg-config and CMake files, and a udev rule that gives the logged-in user
access to the units' serial ports.")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION science)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The libraries' shlibs entries, the ldconfig trigger (in place of ldconfig in the maintainer
# scripts) and the maintainer scripts, which reload the udev rules.
configure_file(${PROJECT_SOURCE_DIR}/dist/debian/shlibs.in ${PROJECT_BINARY_DIR}/debian/shlibs @ONLY)
set(control_extra ${PROJECT_BINARY_DIR}/debian/shlibs)
foreach(f triggers postinst postrm)
  configure_file(${PROJECT_SOURCE_DIR}/dist/debian/${f} ${PROJECT_BINARY_DIR}/debian/${f} COPYONLY)
  list(APPEND control_extra ${PROJECT_BINARY_DIR}/debian/${f})
endforeach()
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA "${control_extra}")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
# Qt's own texts (standard buttons, file and folder choosers) in Japanese; a launcher for the
# help page; the Wayland platform for a desktop without XWayland.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "qt6-translations-l10n")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "fonts-ipafont-gothic, xdg-utils")
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "qt6-wayland")
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "https://nortavisk.example/qmxcontrol")
set(CPACK_STRIP_FILES ON)
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
  OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
include(CPack)
