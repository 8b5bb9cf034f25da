# SPDX-License-Identifier: MIT
# The Linux program as users and packagers get it: `cmake --install` (bin/nimppari, the
# manual pages share/man/man1/nimppari.1 and share/man/fi/man1/nimppari.1, DESTDIR
# honoured) and `cpack -G DEB`.
include(GNUInstallDirs)

# Manual pages: English, and Finnish in its locale directory.
configure_file(doc/nimppari.1.in ${PROJECT_BINARY_DIR}/nimppari.1 @ONLY)
configure_file(doc/nimppari.fi.1.in ${PROJECT_BINARY_DIR}/nimppari.fi.1 @ONLY)
set(NIMPPARI_MAN_PAGE ${PROJECT_BINARY_DIR}/nimppari.1)
set(NIMPPARI_FINNISH_MAN_PAGE ${PROJECT_BINARY_DIR}/nimppari.fi.1)

install(TARGETS nimppari RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${NIMPPARI_MAN_PAGE} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${NIMPPARI_FINNISH_MAN_PAGE} DESTINATION ${CMAKE_INSTALL_MANDIR}/fi/man1
        RENAME nimppari.1)

# The Debian package: CPack's settings, with the rest of that channel in packaging/deb/.
include(${PROJECT_SOURCE_DIR}/packaging/deb/cpack.cmake)
