# SPDX-License-Identifier: MIT
# Tests of a Linux cross build (cmake/linux-cross.cmake): GoogleTest built for the target, and
# the target's programs run under the qemu-user command line the toolchain file chose.
if(NOT CMAKE_CROSSCOMPILING_EMULATOR)
  set(nimppari_no_qemu "No qemu-user program for ${CMAKE_SYSTEM_PROCESSOR} (Debian: qemu-user)")
  if(DEFINED ENV{CI})
    message(FATAL_ERROR "${nimppari_no_qemu}")
  endif()
  message(WARNING "${nimppari_no_qemu}: building the program only")
  set(NIMPPARI_TESTS OFF)
  return()
endif()

include(${PROJECT_SOURCE_DIR}/cmake/googletest.cmake)

# Tests that exec a program themselves (the end-to-end tests, under faketime too, and the
# package tests) cannot exec a foreign one: the kernel here has no binfmt_misc entry for it.
# They exec these host scripts instead. Faked time reaches the target through qemu, which
# answers the target's clock calls with the host's libc, into which faketime is preloaded.
#   run-emulated PROGRAM [ARGUMENT...]   runs any program of the target
#   nimppari-emulated [ARGUMENT...]      runs the built nimppari
set(nimppari_emulator_words "")
foreach(word IN LISTS CMAKE_CROSSCOMPILING_EMULATOR)
  string(REPLACE "'" "'\\''" word "${word}")
  string(APPEND nimppari_emulator_words "'${word}' ")
endforeach()
set(NIMPPARI_RUN_EMULATED ${CMAKE_BINARY_DIR}/run-emulated)
set(NIMPPARI_EMULATED_PROGRAM ${CMAKE_BINARY_DIR}/nimppari-emulated)
file(GENERATE OUTPUT ${NIMPPARI_RUN_EMULATED}
     CONTENT "#!/bin/sh\nexec ${nimppari_emulator_words}\"$@\"\n"
     FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
                      WORLD_READ WORLD_EXECUTE)
file(GENERATE OUTPUT ${NIMPPARI_EMULATED_PROGRAM}
     CONTENT "#!/bin/sh\nexec ${nimppari_emulator_words}'$<TARGET_FILE:nimppari>' \"$@\"\n"
     FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
                      WORLD_READ WORLD_EXECUTE)
