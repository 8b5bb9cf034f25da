# The Linux program as users and packagers get it: `cmake --install` (bin/nimppari,
# share/man/man1/nimppari.1, DESTDIR honoured) and `cpack -G DEB`.
include(GNUInstallDirs)

configure_file(doc/nimppari.1.in ${PROJECT_BINARY_DIR}/nimppari.1 @ONLY)
set(NIMPPARI_MAN_PAGE ${PROJECT_BINARY_DIR}/nimppari.1)

install(TARGETS nimppari RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${NIMPPARI_MAN_PAGE} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

set(NIMPPARI_MAINTAINER "nimppari maintainers <maintainers@nimppari.invalid>"
    CACHE STRING "Maintainer named in the Debian package")

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME nimppari)
set(CPACK_PACKAGE_VENDOR "nimppari")
# Debian style: the synopsis is a clause, the long text lines are short.
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "announce a random Finnish name day")
set(CPACK_PACKAGE_DESCRIPTION
    "nimppari writes one line that gives a name, or a fixed default subject,\n\
a random name day: a real day and month of a year whose February has 28 days,\n\
drawn from the local time of day. Every argument is a name; the line is\n\
written byte for byte and ends in CR LF. A failed write is reported with its\n\
error number as the exit status.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_RELEASE 1)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${NIMPPARI_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)  # Depends from dpkg-shlibdeps, none when static.
# The same package from the same sources: fixed folder modes (the file times come from
# SOURCE_DATE_EPOCH, which tools/dist.sh sets).
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
# Debian ships manual pages compressed; `cmake --install` keeps the plain page.
set(CPACK_PRE_BUILD_SCRIPTS ${CMAKE_CURRENT_LIST_DIR}/compress_man_pages.cmake)
include(CPack)
