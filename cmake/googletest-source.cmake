# SPDX-License-Identifier: MIT
# A cross build cannot use the build machine's GoogleTest: build it for the target from
# Debian's googletest sources.
set(NIMPPARI_GOOGLETEST_SOURCE_DIR /usr/src/googletest
    CACHE PATH "GoogleTest sources, built for the cross-compiled tests")
if(NOT EXISTS ${NIMPPARI_GOOGLETEST_SOURCE_DIR}/CMakeLists.txt)
  message(FATAL_ERROR "No GoogleTest sources in ${NIMPPARI_GOOGLETEST_SOURCE_DIR}: install the "
                      "googletest package, or configure with -DNIMPPARI_TESTS=OFF")
endif()
set(BUILD_GMOCK OFF)
set(INSTALL_GTEST OFF)
add_subdirectory(${NIMPPARI_GOOGLETEST_SOURCE_DIR} ${CMAKE_BINARY_DIR}/googletest
                 EXCLUDE_FROM_ALL SYSTEM)
