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
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
# A rebuild of the same sources as a newer package takes a higher revision.
set(NIMPPARI_DEB_REVISION 1 CACHE STRING "Debian revision of the package")
set(CPACK_DEBIAN_PACKAGE_RELEASE ${NIMPPARI_DEB_REVISION})
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${NIMPPARI_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)  # Depends from dpkg-shlibdeps, none when static.
if(NIMPPARI_DEBIAN_ARCH)  # A cross build (cmake/linux-cross.cmake) names its target.
  set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE ${NIMPPARI_DEBIAN_ARCH})
endif()
if(CMAKE_CROSSCOMPILING AND NOT NIMPPARI_LIBC STREQUAL "musl")
  # dpkg-shlibdeps knows no C library of a foreign architecture: a fixed floor, which the
  # package test proves covers every library and symbol version the program asks for.
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS OFF)
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "libc6 (>= 2.34)")
endif()

# The package's documentation files, made here and added to the staged tree by
# debian_staging.cmake: the copyright file, the changelog and the lintian override.
set(NIMPPARI_DEB_DOCS ${PROJECT_BINARY_DIR}/deb)

# Debian's changelog, newest entry first: "version-revision|date (RFC 5322)|change".
# The first entry must name the version being packaged; a rebuild with a higher
# NIMPPARI_DEB_REVISION of its version gets one, with that entry's date.
set(NIMPPARI_DEB_CHANGELOG "1.0.0-1|Tue, 22 Dec 2026 12:00:00 +0000|Initial release.")
list(GET NIMPPARI_DEB_CHANGELOG 0 newest)
if(newest MATCHES "^${PROJECT_VERSION}-([^|]+)\\|([^|]+)\\|"
   AND NIMPPARI_DEB_REVISION VERSION_GREATER CMAKE_MATCH_1)
  list(PREPEND NIMPPARI_DEB_CHANGELOG
       "${PROJECT_VERSION}-${NIMPPARI_DEB_REVISION}|${CMAKE_MATCH_2}|Rebuilt from the same sources.")
endif()
set(changelog "")
foreach(entry IN LISTS NIMPPARI_DEB_CHANGELOG)
  string(REPLACE "|" ";" entry "${entry}")
  list(GET entry 0 version)
  list(GET entry 1 date)
  list(GET entry 2 change)
  string(APPEND changelog "nimppari (${version}) unstable; urgency=medium\n\n"
                          "  * ${change}\n\n -- ${NIMPPARI_MAINTAINER}  ${date}\n\n")
endforeach()
list(GET NIMPPARI_DEB_CHANGELOG 0 newest)
if(NOT newest MATCHES "^${PROJECT_VERSION}-${CPACK_DEBIAN_PACKAGE_RELEASE}\\|")
  message(FATAL_ERROR "The Debian changelog's newest entry is not "
                      "${PROJECT_VERSION}-${CPACK_DEBIAN_PACKAGE_RELEASE}: ${newest}")
endif()
string(STRIP "${changelog}" changelog)
file(WRITE ${NIMPPARI_DEB_DOCS}/changelog.Debian "${changelog}\n")

# The copyright file in Debian's machine-readable format (DEP-5), made from LICENSE: its
# copyright line, and its permission text as the Expat licence (blank lines become " .").
file(STRINGS LICENSE license_lines)
list(FILTER license_lines INCLUDE REGEX "^Copyright \\(c\\) ")
string(REGEX REPLACE "^Copyright \\(c\\) " "" copyright_holder "${license_lines}")
file(READ LICENSE license_text)
string(REGEX REPLACE "^.*\n(Permission is hereby granted)" "\\1" license_text "${license_text}")
string(STRIP "${license_text}" license_text)
string(REGEX REPLACE "\n\n" "\n.\n" license_text "${license_text}")
string(REGEX REPLACE "\n" "\n " license_text "${license_text}")
file(WRITE ${NIMPPARI_DEB_DOCS}/copyright
     "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/\n"
     "Upstream-Name: nimppari\n\n"
     "Files: *\nCopyright: ${copyright_holder}\nLicense: Expat\n ${license_text}\n")

# The package is not in Debian, so its first changelog entry has no bug (ITP) to close.
file(WRITE ${NIMPPARI_DEB_DOCS}/lintian-overrides
     "# Not uploaded to Debian: there is no ITP bug for the first entry to close.\n"
     "nimppari: initial-upload-closes-no-bugs\n")

# Stripping is Debian's own (debian_staging.cmake), with the target's strip program.
set(CPACK_STRIP_FILES OFF)
set(CPACK_NIMPPARI_STRIP "${CMAKE_STRIP}")
set(CPACK_NIMPPARI_DEB_DOCS "${NIMPPARI_DEB_DOCS}")
set(CPACK_PRE_BUILD_SCRIPTS ${CMAKE_CURRENT_LIST_DIR}/debian_staging.cmake)

# The same package from the same sources: fixed folder modes (the file times come from
# SOURCE_DATE_EPOCH, which tools/dist.sh sets).
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
include(CPack)
