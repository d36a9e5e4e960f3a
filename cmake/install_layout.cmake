# Where `cmake --install` puts things. The programs load the D2XX and bulk-USB libraries at run
# time, so these libraries live in a private folder that no other program searches, and the
# programs find it through their run path, relative to their own folder so that the installed
# tree can be moved (a package unpacked anywhere still finds its libraries).
include(GNUInstallDirs)

set(BRENVALE_INSTALL_PRIVATE_LIBDIR "lib/brenvale" CACHE STRING
    "Folder, under the install prefix, for the D2XX and bulk-USB libraries the programs load")

file(RELATIVE_PATH _brenvale_bin_to_lib
     "/prefix/${CMAKE_INSTALL_BINDIR}" "/prefix/${BRENVALE_INSTALL_PRIVATE_LIBDIR}")
set(BRENVALE_INSTALL_RPATH "$ORIGIN/${_brenvale_bin_to_lib}")
