# SPDX-License-Identifier: MIT
# GoogleTest built from its sources for a cross build: find_package(GTest) finds only the
# host's libraries, which the target cannot link.
set(NIMPPARI_GOOGLETEST_SOURCE_DIR /usr/src/googletest
    CACHE PATH "GoogleTest sources, built for the target of a cross build")
if(NOT EXISTS ${NIMPPARI_GOOGLETEST_SOURCE_DIR}/CMakeLists.txt)
  message(FATAL_ERROR "No GoogleTest sources in ${NIMPPARI_GOOGLETEST_SOURCE_DIR}: install the "
                      "googletest package, or configure with -DNIMPPARI_TESTS=OFF")
endif()
set(BUILD_GMOCK OFF)
set(INSTALL_GTEST OFF)
add_subdirectory(${NIMPPARI_GOOGLETEST_SOURCE_DIR} ${CMAKE_BINARY_DIR}/googletest
                 EXCLUDE_FROM_ALL SYSTEM)
# Optimising it is most of a cross build's time and does nothing for the tests' speed.
target_compile_options(gtest PRIVATE -O1)
