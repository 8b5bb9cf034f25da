# SPDX-License-Identifier: MIT
# The Debian package's settings for `cpack -G DEB` (packaging/deb/package.sh runs it for the
# release), included by cmake/package.cmake after the install rules.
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
# A rebuild of the same sources as a newer package takes a higher revision, the same for
# every package format. NIMPPARI_DEB_REVISION is its older name, still taken.
set(NIMPPARI_PACKAGE_REVISION 1 CACHE STRING "Revision of the packages (Debian's, ...)")
if(DEFINED NIMPPARI_DEB_REVISION)
  message(DEPRECATION "NIMPPARI_DEB_REVISION is now NIMPPARI_PACKAGE_REVISION")
  set(NIMPPARI_PACKAGE_REVISION ${NIMPPARI_DEB_REVISION})
endif()
if(NOT NIMPPARI_PACKAGE_REVISION MATCHES "^[1-9][0-9]*$")
  message(FATAL_ERROR "NIMPPARI_PACKAGE_REVISION is a whole number from 1: "
                      "${NIMPPARI_PACKAGE_REVISION}")
endif()
set(CPACK_DEBIAN_PACKAGE_RELEASE ${NIMPPARI_PACKAGE_REVISION})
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
# staging.cmake: the copyright file, the changelog and the lintian override.
set(NIMPPARI_DEB_DOCS ${PROJECT_BINARY_DIR}/deb)

# Debian's changelog, made from CHANGELOG.md (tools/changelog.py), which must have an entry
# for this version as its newest; a higher NIMPPARI_PACKAGE_REVISION adds a rebuild's entry.
find_package(Python3 REQUIRED COMPONENTS Interpreter)
set(NIMPPARI_CHANGELOG ${PROJECT_SOURCE_DIR}/CHANGELOG.md)
set(NIMPPARI_CHANGELOG_TOOL ${PROJECT_SOURCE_DIR}/tools/changelog.py)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
             ${NIMPPARI_CHANGELOG} ${NIMPPARI_CHANGELOG_TOOL})
file(MAKE_DIRECTORY ${NIMPPARI_DEB_DOCS})
execute_process(
  COMMAND ${Python3_EXECUTABLE} ${NIMPPARI_CHANGELOG_TOOL} --format debian
          --version ${PROJECT_VERSION} --revision ${NIMPPARI_PACKAGE_REVISION}
          --maintainer ${NIMPPARI_MAINTAINER} ${NIMPPARI_CHANGELOG}
  OUTPUT_FILE ${NIMPPARI_DEB_DOCS}/changelog.Debian
  ERROR_VARIABLE changelog_error RESULT_VARIABLE changelog_failed)
if(changelog_failed)
  message(FATAL_ERROR "The Debian changelog cannot be made: ${changelog_error}")
endif()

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

# Stripping is Debian's own (staging.cmake), with the target's strip program.
set(CPACK_STRIP_FILES OFF)
set(CPACK_NIMPPARI_STRIP "${CMAKE_STRIP}")
set(CPACK_NIMPPARI_DEB_DOCS "${NIMPPARI_DEB_DOCS}")
set(CPACK_PRE_BUILD_SCRIPTS ${CMAKE_CURRENT_LIST_DIR}/staging.cmake)

# The same package from the same sources: fixed folder modes (the file times come from
# SOURCE_DATE_EPOCH, which tools/dist.sh sets).
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
include(CPack)
