# The Debian package, made by CPack from the install rules: `cpack --preset package` in the
# package preset's build folder gives brenvale_<version>_amd64.deb. What goes in is whatever the
# install rules install: the four programs, the real D2XX and bulk-USB libraries in their
# private folder, the udev rule, the desktop entry, its icons and AppStream metadata, the man
# pages and bash completion, the copyright file and change log. The simulated libraries, the
# tests and the benchmarks have no install rules.

set(BRENVALE_PACKAGE_MAINTAINER "Brenvale Dev <dev@brenvale.invalid>" CACHE STRING
    "The Debian package's Maintainer field")
set(BRENVALE_PACKAGE_HOMEPAGE "https://brenvale.invalid/" CACHE STRING
    "The Debian package's Homepage field")

# Everything the package holds, so that the package build can skip what it does not ship.
add_custom_target(brenvale_packaged)
add_dependencies(brenvale_packaged brenvale-cli brenvale-image brenvale-boxsim
                 brenvale_usb_d2xx brenvale_winusb_usb)
if(BRENVALE_WINDOW)
  add_dependencies(brenvale_packaged brenvale brenvale_icons)
endif()
if(TARGET brenvale_man_pages)
  add_dependencies(brenvale_packaged brenvale_man_pages)
endif()

# A stripped install (`cmake --install --strip`, and CPack with CPACK_STRIP_FILES) also drops the
# programs' and libraries' .comment and .note sections (see strip_sections.cmake). These rules run
# after every other install rule, as this file is included last.
install(CODE "set(BRENVALE_OBJCOPY \"${CMAKE_OBJCOPY}\")")
install(SCRIPT ${CMAKE_CURRENT_LIST_DIR}/strip_sections.cmake)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME brenvale)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "Brenvale")
set(CPACK_PACKAGE_CONTACT "${BRENVALE_PACKAGE_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "firmware updater for the Corvintaler SH debug adapter")
# Debian shows the description on 80-column terminals: lines of at most 79 characters.
set(CPACK_PACKAGE_DESCRIPTION
    "Brenvale rewrites the flash memory of the Corvintaler SH debug adapter
with the firmware image it carries inside itself, or with a program file
(record format, S-records, Intel HEX or a raw binary). It reaches the
adapter over its FTDI chip (through libftdi1), over its generic bulk USB
interface (through libusb) or over the network.

The package holds the update window (brenvale), the console program
(brenvale-cli), the program-file tool (brenvale-image), a simulated adapter
served over TCP (brenvale-boxsim), and a udev rule that lets the user at
the seat reach the adapter without root.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${BRENVALE_PACKAGE_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "${BRENVALE_PACKAGE_HOMEPAGE}")
set(CPACK_DEBIAN_PACKAGE_SECTION electronics)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# Depends comes from dpkg-shlibdeps over the programs and the libraries they load (Qt 6,
# libftdi1, libusb-1.0, the C++ runtime); udev applies the rule. brenvale-cli loads libsystemd
# at run time, only for the sleep inhibitor while it writes a box (without it the inhibitor is
# absent), so libsystemd0 is recommended rather than required.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "udev, libsystemd0")
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA
    ${PROJECT_SOURCE_DIR}/packaging/debian/postinst
    ${PROJECT_SOURCE_DIR}/packaging/debian/postrm)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)

include(CPack)
