# SPDX-License-Identifier: MIT
# Windows-only settings: a self-contained .exe that also runs on DOS, its version resource
# and manifest, GoogleTest built for Windows, and the tests run under headless Wine (and the
# same .exe under DOSBox).

# CMake's Makefiles write include folders for Windows compilers into response files, where
# a $ of a path comes out doubled: on the command line it is quoted right.
set(CMAKE_CXX_USE_RESPONSE_FILE_FOR_INCLUDES OFF)

# Without -static the program needs mingw's own DLLs, which a Windows machine lacks.
target_link_options(nimppari PRIVATE -static)
add_link_options(-static)  # The test programs, defined later.

# The version resource and the application manifest, from the project's version alone: the
# build puts no time into them, and the link (below) none into the PE header.
enable_language(RC)
set(NIMPPARI_VERSION_DOTS
    ${PROJECT_VERSION_MAJOR}.${PROJECT_VERSION_MINOR}.${PROJECT_VERSION_PATCH}.0)
string(REPLACE "." "," NIMPPARI_VERSION_COMMAS ${NIMPPARI_VERSION_DOTS})
set(NIMPPARI_MANIFEST ${CMAKE_BINARY_DIR}/nimppari.manifest)
configure_file(src/win32/nimppari.manifest.in ${NIMPPARI_MANIFEST} @ONLY)
configure_file(src/win32/nimppari.rc.in ${CMAKE_BINARY_DIR}/nimppari.rc @ONLY)
set_source_files_properties(${CMAKE_BINARY_DIR}/nimppari.rc PROPERTIES
                            OBJECT_DEPENDS ${NIMPPARI_MANIFEST})
# windres hands its preprocessor the file through the shell (a $ in the path expands) unless
# it uses a temporary file, and include folders unquoted: the resources, compiled apart from
# the program, need none.
add_library(nimppari_resources OBJECT ${CMAKE_BINARY_DIR}/nimppari.rc)
string(APPEND CMAKE_RC_FLAGS " --use-temp-file")  # Options of a target never reach windres.
target_sources(nimppari PRIVATE $<TARGET_OBJECTS:nimppari_resources>)
target_link_options(nimppari PRIVATE -Wl,--no-insert-timestamp)

# nimppari.exe runs on Windows and on DOS: the linked program (nimppari-linked.exe, which
# keeps its symbols), stripped, with the DOS program as its MZ stub. The DOS program comes
# from a DOS build of this same tree by the host's compiler, in dos/; with the tests it also
# makes the DOS test programs, which the DOS tests of nimppari.exe below use.
set_target_properties(nimppari PROPERTIES OUTPUT_NAME nimppari-linked)
set(NIMPPARI_DOS_BUILD ${CMAKE_BINARY_DIR}/dos)
include(ExternalProject)
ExternalProject_Add(nimppari_dos
    SOURCE_DIR ${PROJECT_SOURCE_DIR}
    DOWNLOAD_COMMAND ""  # The tree is here (ExternalProject's own check globs its path: [ ]).
    BINARY_DIR ${NIMPPARI_DOS_BUILD}
    CMAKE_ARGS -DNIMPPARI_PLATFORM=dos -DCMAKE_BUILD_TYPE=MinSizeRel
               -DNIMPPARI_TESTS=${NIMPPARI_TESTS}
    BUILD_ALWAYS ON  # Its own build knows when the DOS program is out of date.
    BUILD_BYPRODUCTS ${NIMPPARI_DOS_BUILD}/nimppari.com ${NIMPPARI_DOS_BUILD}/nimppari.elf
    INSTALL_COMMAND "")
find_program(NIMPPARI_PYTHON python3 REQUIRED)
set(NIMPPARI_EXE ${CMAKE_BINARY_DIR}/nimppari.exe)
# CMake takes any dependency on a file named nimppari.exe for one on the target nimppari:
# the target below depends on a stamp made with the program instead. strip puts the time
# into the PE header unless SOURCE_DATE_EPOCH is set: 0 keeps the header's 0 from the link.
add_custom_command(
    OUTPUT ${NIMPPARI_EXE} ${CMAKE_BINARY_DIR}/nimppari-exe.stamp
    BYPRODUCTS ${CMAKE_BINARY_DIR}/nimppari-stripped.exe
    COMMAND ${CMAKE_COMMAND} -E env SOURCE_DATE_EPOCH=0
            ${CMAKE_STRIP} -o nimppari-stripped.exe $<TARGET_FILE:nimppari>
    COMMAND ${NIMPPARI_PYTHON} ${PROJECT_SOURCE_DIR}/tools/dos-stub.py nimppari-stripped.exe
            ${NIMPPARI_DOS_BUILD}/nimppari.com ${NIMPPARI_DOS_BUILD}/nimppari.elf ${NIMPPARI_EXE}
    COMMAND ${CMAKE_COMMAND} -E touch nimppari-exe.stamp
    DEPENDS nimppari nimppari_dos ${NIMPPARI_DOS_BUILD}/nimppari.com
            ${PROJECT_SOURCE_DIR}/tools/dos-stub.py
    WORKING_DIRECTORY ${CMAKE_BINARY_DIR}
    COMMENT "Making nimppari.exe, with the DOS program as its stub"
    VERBATIM)
add_custom_target(nimppari_exe ALL DEPENDS ${CMAKE_BINARY_DIR}/nimppari-exe.stamp)

if(NOT NIMPPARI_TESTS)
  return()
endif()

# Every Windows program in the tests runs through this wrapper, in a Wine prefix of its own.
set(NIMPPARI_WINE ${PROJECT_SOURCE_DIR}/tests/wine-run.sh ${CMAKE_BINARY_DIR}/wine)
set(CMAKE_CROSSCOMPILING_EMULATOR ${NIMPPARI_WINE})
set_target_properties(nimppari PROPERTIES CROSSCOMPILING_EMULATOR "${NIMPPARI_WINE}")

include(${PROJECT_SOURCE_DIR}/cmake/googletest.cmake)

# The prefix is made once, before the first test, and its server stopped after the last.
enable_testing()
add_test(NAME wine.start COMMAND ${NIMPPARI_WINE} --start)
set_tests_properties(wine.start PROPERTIES FIXTURES_SETUP wine SKIP_RETURN_CODE 77 TIMEOUT 300)
add_test(NAME wine.stop COMMAND ${NIMPPARI_WINE} --stop)
set_tests_properties(wine.stop PROPERTIES FIXTURES_CLEANUP wine)

# For every test that runs a Windows program (tests/CMakeLists.txt applies them to its own).
set(NIMPPARI_EMULATED_TEST_PROPERTIES FIXTURES_REQUIRED wine SKIP_RETURN_CODE 77 TIMEOUT 120)

# ARGV_ECHO.EXE, a wmain, writes its argv[1]; SPAWN.EXE starts a program with exact command
# lines, and standard output INVALID_HANDLE_VALUE if asked.
foreach(helper argv_echo spawn)
  add_executable(${helper} tests/win32/${helper}.cc)
  target_compile_options(${helper} PRIVATE ${NIMPPARI_WARNINGS} -municode)
  target_link_options(${helper} PRIVATE -municode)
endforeach()

foreach(group arguments console clock failures)
  add_test(NAME windows.${group}
           COMMAND ${PROJECT_SOURCE_DIR}/tests/windows_test.sh ${group} ${NIMPPARI_EXE}
                   $<TARGET_FILE:nimppari> ${PROJECT_SOURCE_DIR}/tests/golden_dates.txt
                   ${CMAKE_OBJDUMP} $<TARGET_FILE:spawn> ${NIMPPARI_WINE})
  set_tests_properties(windows.${group} PROPERTIES ${NIMPPARI_EMULATED_TEST_PROPERTIES})
endforeach()

# The name against the C runtime's own split of the same command lines.
add_test(NAME windows.command_line
         COMMAND ${NIMPPARI_PYTHON} ${PROJECT_SOURCE_DIR}/tests/windows_command_line_test.py
                 $<TARGET_FILE:spawn> $<TARGET_FILE:argv_echo> ${NIMPPARI_EXE} ${NIMPPARI_WINE})
set_tests_properties(windows.command_line PROPERTIES ${NIMPPARI_EMULATED_TEST_PROPERTIES})

# nimppari.exe as a file: its headers, its DOS image, its resources.
add_test(NAME windows.exe_header
         COMMAND ${NIMPPARI_PYTHON} ${PROJECT_SOURCE_DIR}/tests/exe_header_test.py ${NIMPPARI_EXE}
                 $<TARGET_FILE:nimppari> ${NIMPPARI_DOS_BUILD}/nimppari.com
                 ${NIMPPARI_DOS_BUILD}/nimppari.elf ${PROJECT_VERSION}
                 ${CMAKE_OBJDUMP})

# And on DOS, with the same cases as the DOS program itself.
include(${PROJECT_SOURCE_DIR}/tests/dos/dosbox_tests.cmake)
nimppari_dosbox_tests(exe ${NIMPPARI_EXE} ${NIMPPARI_DOS_BUILD}/nimppari.elf
                      ${NIMPPARI_DOS_BUILD}/tests/dos)
