# Debian packages (cpack -G DEB in the build folder): lumo-scanner with everything a user scans
# with (the TWAIN data source and driver under lib/twain/lumo, the manager and platform libraries,
# the SANE backend with its configuration, the udev rule, twain-scan, bmp-thumb, ui-gallery), and
# lumo-scanner-simulator with the scanner simulator. Their dependencies come from the libraries
# the files really link (dpkg-shlibdeps).
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME lumo-scanner)
set(CPACK_PACKAGE_VENDOR "Lumo")
set(CPACK_PACKAGE_CONTACT "Lumo scanning stack maintainers <maintainers@lumo.invalid>")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL scanner simulator)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_PACKAGE_SECTION graphics)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Our own libraries are found in the package itself, through the files' run paths.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS
    ${LUMO_STAGE_LIB} ${LUMO_STAGE_TWAIN})

set(CPACK_DEBIAN_SCANNER_PACKAGE_NAME lumo-scanner)
set(CPACK_COMPONENT_SCANNER_DESCRIPTION
    "Card scanner drivers: a TWAIN data source and a SANE backend
The TWAIN data source LUMOA6 (installed as LUMOA6.ds and LUMOA8.ds) with the
SLIMDRV USB driver, a small TWAIN data source manager, the SANE backend lumo
for scanimage, Simple Scan and other SANE front ends, the udev rule that gives
the user at the seat access to the scanner, and the twain-scan and bmp-thumb
command-line tools.")
set(CPACK_DEBIAN_SCANNER_PACKAGE_CONTROL_EXTRA ${PROJECT_SOURCE_DIR}/packaging/conffiles)
set(CPACK_DEBIAN_SCANNER_PACKAGE_RECOMMENDS "libsane1")

set(CPACK_DEBIAN_SIMULATOR_PACKAGE_NAME lumo-scanner-simulator)
set(CPACK_COMPONENT_SIMULATOR_DESCRIPTION
    "Software model of the Lumo card scanner
slimscan-sim serves a simulated card scanner that the SLIMDRV driver reaches
exactly like a USB device, so that every path of the scanning stack can run
without hardware.")
set(CPACK_DEBIAN_SIMULATOR_PACKAGE_DEPENDS lumo-scanner)

include(CPack)
