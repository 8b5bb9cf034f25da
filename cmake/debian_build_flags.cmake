# SPDX-License-Identifier: MIT
# Debian's build flags, as a Debian package build uses them: whatever `dpkg-buildflags`
# gives here and now (hardening, fortification, paths mapped to "." for reproducible
# builds), read at configure time rather than copied, so they follow the system's dpkg.
#
# - CPPFLAGS go with CXXFLAGS (and CFLAGS), as debhelper passes them to CMake: CMake
#   itself does not read CPPFLAGS.
# - The flags come after CMake's build-type flags, so Debian's -O2 is the one that counts.
# - DEB_BUILD_PATH is the source tree, whatever directory CMake runs in, so that
#   -ffile-prefix-map maps the real source paths.
# - A cross build asks for the flags of its target (DEB_HOST_ARCH).
# - DEB_BUILD_MAINT_OPTIONS is taken from the environment when set (a packager's choice);
#   otherwise the package asks for immediate binding on top of Debian's defaults.
find_program(NIMPPARI_DPKG_BUILDFLAGS dpkg-buildflags)
if(NOT NIMPPARI_DPKG_BUILDFLAGS)
  message(STATUS "dpkg-buildflags not found (Debian: dpkg-dev): building without Debian's flags")
  return()
endif()

if(DEFINED ENV{DEB_BUILD_MAINT_OPTIONS})
  set(maint_options "$ENV{DEB_BUILD_MAINT_OPTIONS}")
else()
  set(maint_options "hardening=+bindnow")
endif()

set(host_arch "")
if(NIMPPARI_DEBIAN_ARCH)
  set(host_arch DEB_HOST_ARCH=${NIMPPARI_DEBIAN_ARCH})
endif()
foreach(kind CPPFLAGS CFLAGS CXXFLAGS LDFLAGS)
  execute_process(
    COMMAND ${CMAKE_COMMAND} -E env DEB_BUILD_PATH=${PROJECT_SOURCE_DIR} ${host_arch}
            DEB_BUILD_MAINT_OPTIONS=${maint_options} ${NIMPPARI_DPKG_BUILDFLAGS} --get ${kind}
    OUTPUT_VARIABLE flags OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE failed)
  if(failed)
    message(FATAL_ERROR "dpkg-buildflags --get ${kind}: ${failed}")
  endif()
  separate_arguments(debian_${kind} UNIX_COMMAND "${flags}")
endforeach()

add_compile_options("$<$<COMPILE_LANGUAGE:CXX>:${debian_CPPFLAGS};${debian_CXXFLAGS}>"
                    "$<$<COMPILE_LANGUAGE:C>:${debian_CPPFLAGS};${debian_CFLAGS}>")
add_link_options(${debian_LDFLAGS})
list(JOIN debian_LDFLAGS " " flags)
list(JOIN debian_CPPFLAGS " " cppflags)
list(JOIN debian_CXXFLAGS " " cxxflags)
message(STATUS "Debian's flags: ${cppflags} ${cxxflags}, linking ${flags}")
set(NIMPPARI_HARDENED ON)  # The package test checks the program's hardening.
