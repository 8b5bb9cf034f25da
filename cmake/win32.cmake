# Windows-only settings: a self-contained .exe, GoogleTest built for Windows, and the tests
# run under headless Wine.

# Without -static the program needs mingw's own DLLs, which a Windows machine lacks.
target_link_options(nimppari PRIVATE -static)
add_link_options(-static)  # The test programs, defined later.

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

foreach(group arguments console clock failures)
  add_test(NAME windows.${group}
           COMMAND ${PROJECT_SOURCE_DIR}/tests/windows_test.sh ${group} $<TARGET_FILE:nimppari>
                   ${PROJECT_SOURCE_DIR}/tests/golden_dates.txt ${CMAKE_OBJDUMP} ${NIMPPARI_WINE})
  set_tests_properties(windows.${group} PROPERTIES ${NIMPPARI_EMULATED_TEST_PROPERTIES})
endforeach()
