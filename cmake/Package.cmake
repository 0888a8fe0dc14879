# Debian packages (cpack -G DEB in the build folder), from source package lumo:
#  - lumo-scanner: everything a user scans with, headless included (a SANE server): the TWAIN data
#    source and driver under lib/twain/lumo, the manager and platform libraries in the private
#    lib/<multiarch>/lumo, the SANE backend with its configuration, the udev rule, twain-scan and
#    bmp-thumb;
#  - lumo-scanner-gtk: what shows the data source's windows on a desktop, the GTK back end
#    (liblumogtk.so, which the platform loads only when a display opens), and ui-gallery; kept
#    apart so that the scanner package does not pull in GTK;
#  - lumo-scanner-simulator: the scanner simulator.
# Their dependencies come from the libraries the files really link (dpkg-shlibdeps); the others
# depend on this very version of lumo-scanner, whose libraries they use.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME lumo-scanner)
set(CPACK_PACKAGE_VENDOR "Lumo")
set(CPACK_PACKAGE_CONTACT "Lumo scanning stack maintainers <maintainers@lumo.invalid>")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
# The packages' own revision (the Debian changelog's "-1"): raise it for a new package of the same
# sources, and give it its changelog entry.
set(CPACK_DEBIAN_PACKAGE_RELEASE 1)
set(CPACK_DEBIAN_PACKAGE_SOURCE lumo)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL scanner gtk simulator)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_PACKAGE_SECTION graphics)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Our own libraries are found in the package itself, through the files' run paths.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS
    ${LUMO_STAGE_PRIVATE} ${LUMO_STAGE_TWAIN})
set(deb_version ${PROJECT_VERSION}-${CPACK_DEBIAN_PACKAGE_RELEASE})

set(CPACK_DEBIAN_SCANNER_PACKAGE_NAME lumo-scanner)
set(CPACK_COMPONENT_SCANNER_DESCRIPTION
    "Card scanner drivers: a TWAIN data source and a SANE backend
The TWAIN data source LUMOA6 (installed as LUMOA6.ds and LUMOA8.ds) with the
SLIMDRV USB driver, a small TWAIN data source manager, the SANE backend lumo
for scanimage, Simple Scan and other SANE front ends, the udev rule that gives
the user at the seat access to the scanner, and the twain-scan and bmp-thumb
command-line tools. Without lumo-scanner-gtk the data source's windows are not
shown, and its prompts are answered for the user.")
set(CPACK_DEBIAN_SCANNER_PACKAGE_CONTROL_EXTRA ${PROJECT_SOURCE_DIR}/packaging/conffiles)
set(CPACK_DEBIAN_SCANNER_PACKAGE_RECOMMENDS "libsane1, lumo-scanner-gtk (= ${deb_version})")

set(CPACK_DEBIAN_GTK_PACKAGE_NAME lumo-scanner-gtk)
set(CPACK_COMPONENT_GTK_DESCRIPTION
    "Card scanner drivers: the data source's windows on a GTK desktop
The GTK 3 back end that shows the windows of the TWAIN data source LUMOA6
(settings, progress with preview, calibration and card prompts) when a display
can be opened, and ui-gallery, which takes pictures of all those windows in
every language.")
set(CPACK_DEBIAN_GTK_PACKAGE_DEPENDS "lumo-scanner (= ${deb_version})")

set(CPACK_DEBIAN_SIMULATOR_PACKAGE_NAME lumo-scanner-simulator)
set(CPACK_COMPONENT_SIMULATOR_DESCRIPTION
    "Software model of the Lumo card scanner
slimscan-sim serves a simulated card scanner that the SLIMDRV driver reaches
exactly like a USB device, so that every path of the scanning stack can run
without hardware.")
set(CPACK_DEBIAN_SIMULATOR_PACKAGE_DEPENDS "lumo-scanner (= ${deb_version})")

# Each package's /usr/share/doc: the copyright file and the Debian changelog, compressed as Debian
# wants it (gzip -9n: no name or time stamp inside), and the programs' manual pages. The
# changelog's latest entry must be this version.
file(STRINGS ${PROJECT_SOURCE_DIR}/packaging/changelog changelog_head LIMIT_COUNT 1)
if(NOT changelog_head MATCHES "^${CPACK_DEBIAN_PACKAGE_SOURCE} \\(${deb_version}\\) ")
  message(FATAL_ERROR "packaging/changelog begins with \"${changelog_head}\": "
                      "its latest entry must be ${CPACK_DEBIAN_PACKAGE_SOURCE} (${deb_version})")
endif()
set(package_docs ${CMAKE_BINARY_DIR}/packaging)
set(changelog_gz ${package_docs}/changelog.Debian.gz)
add_custom_command(OUTPUT ${changelog_gz}
  COMMAND ${CMAKE_COMMAND} -E copy ${PROJECT_SOURCE_DIR}/packaging/changelog ${package_docs}/changelog.Debian
  COMMAND gzip -9nf ${package_docs}/changelog.Debian
  DEPENDS ${PROJECT_SOURCE_DIR}/packaging/changelog
  VERBATIM)
set(manuals twain-scan bmp-thumb ui-gallery slimscan-sim)
set(manuals_gz)
foreach(manual ${manuals})
  add_custom_command(OUTPUT ${package_docs}/${manual}.1.gz
    COMMAND ${CMAKE_COMMAND} -E copy ${PROJECT_SOURCE_DIR}/packaging/man/${manual}.1 ${package_docs}/${manual}.1
    COMMAND gzip -9nf ${package_docs}/${manual}.1
    DEPENDS ${PROJECT_SOURCE_DIR}/packaging/man/${manual}.1
    VERBATIM)
  list(APPEND manuals_gz ${package_docs}/${manual}.1.gz)
endforeach()
# The SANE backend's page, in section 5 as SANE's backends' pages are.
add_custom_command(OUTPUT ${package_docs}/sane-lumo.5.gz
  COMMAND ${CMAKE_COMMAND} -E copy ${PROJECT_SOURCE_DIR}/packaging/man/sane-lumo.5 ${package_docs}/sane-lumo.5
  COMMAND gzip -9nf ${package_docs}/sane-lumo.5
  DEPENDS ${PROJECT_SOURCE_DIR}/packaging/man/sane-lumo.5
  VERBATIM)
list(APPEND manuals_gz ${package_docs}/sane-lumo.5.gz)
add_custom_target(package_docs ALL DEPENDS ${changelog_gz} ${manuals_gz})

# The lintian overrides: findings that do not apply to a package made outside Debian's archive.
foreach(component scanner gtk simulator)
  string(TOUPPER ${component} upper)
  set(package ${CPACK_DEBIAN_${upper}_PACKAGE_NAME})
  install(FILES ${PROJECT_SOURCE_DIR}/packaging/copyright ${changelog_gz}
          DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/${package} COMPONENT ${component})
  install(FILES ${PROJECT_SOURCE_DIR}/packaging/lintian/${package}
          DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/lintian/overrides COMPONENT ${component})
endforeach()
install(FILES ${package_docs}/twain-scan.1.gz ${package_docs}/bmp-thumb.1.gz
        DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT scanner)
install(FILES ${package_docs}/ui-gallery.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT gtk)
install(FILES ${package_docs}/sane-lumo.5.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man5 COMPONENT scanner)
install(FILES ${package_docs}/slimscan-sim.1.gz
        DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT simulator)

include(CPack)
