# SPDX-License-Identifier: MIT
# Cross-compiles for Linux on another processor with Debian's cross g++ (g++-<triplet>), and
# runs what it builds under qemu-user. The target is the GNU triplet in NIMPPARI_TARGET_TRIPLET,
# for example -DNIMPPARI_TARGET_TRIPLET=aarch64-linux-gnu; the compilers, the qemu sysroot and
# the Debian architecture may each be given on the command line instead of derived from it.
set(NIMPPARI_TARGET_TRIPLET "" CACHE STRING "GNU triplet of the target, e.g. aarch64-linux-gnu")
if(NOT NIMPPARI_TARGET_TRIPLET)
  message(FATAL_ERROR "cmake/linux-cross.cmake needs -DNIMPPARI_TARGET_TRIPLET=<GNU triplet>")
endif()
# try_compile projects read this file again: hand them the triplet.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES NIMPPARI_TARGET_TRIPLET)

# One row per target processor: triplet pattern, CMAKE_SYSTEM_PROCESSOR (uname -m there),
# qemu-user program, Debian architecture, and the folder of Debian's musl-dev for it under
# /usr/lib (- where Debian has none). The tests run on qemu's default CPU; a test preset
# may pick another through QEMU_CPU (armhf-cortex-a8, armel-arm926: Debian's baselines).
set(nimppari_cross_targets
    "^aarch64-         aarch64  qemu-aarch64  arm64    aarch64-linux-musl"
    "^arm-.*hf$        armv7l   qemu-arm      armhf    arm-linux-musleabihf"
    "^arm-.*eabi$      armv5tel qemu-arm      armel    arm-linux-musleabi"
    "^i[3-6]86-        i686     qemu-i386     i386     i386-linux-musl"
    "^mips64el-        mips64   qemu-mips64el mips64el mips64el-linux-musl"
    "^mipsel-          mips     qemu-mipsel   mipsel   mipsel-linux-musl"
    "^powerpc64le-     ppc64le  qemu-ppc64le  ppc64el  powerpc64le-linux-musl"
    "^riscv64-         riscv64  qemu-riscv64  riscv64  -"
    "^s390x-           s390x    qemu-s390x    s390x    s390x-linux-musl")
set(nimppari_cross_row "")
foreach(row IN LISTS nimppari_cross_targets)
  string(REGEX REPLACE " +" ";" row "${row}")
  list(GET row 0 pattern)
  if(NIMPPARI_TARGET_TRIPLET MATCHES "${pattern}")
    set(nimppari_cross_row "${row}")
    break()
  endif()
endforeach()
if(NOT nimppari_cross_row)
  message(FATAL_ERROR "No row for ${NIMPPARI_TARGET_TRIPLET} in cmake/linux-cross.cmake")
endif()
list(GET nimppari_cross_row 1 nimppari_processor)
list(GET nimppari_cross_row 2 nimppari_qemu)
list(GET nimppari_cross_row 3 nimppari_debian_arch)
list(GET nimppari_cross_row 4 nimppari_musl_folder)

set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR ${nimppari_processor})
set(NIMPPARI_DEBIAN_ARCH ${nimppari_debian_arch} CACHE STRING "Debian architecture of the target")
if(NOT nimppari_musl_folder STREQUAL "-")
  set(NIMPPARI_MUSL_DIR /usr/lib/${nimppari_musl_folder}
      CACHE PATH "musl for the target processor (Debian: musl-dev:${nimppari_debian_arch})")
endif()
# Where the target's C library and dynamic loader live; qemu looks there first (-L).
set(NIMPPARI_TARGET_SYSROOT /usr/${NIMPPARI_TARGET_TRIPLET} CACHE PATH "Target's libraries")

if(NOT CMAKE_C_COMPILER)
  set(CMAKE_C_COMPILER ${NIMPPARI_TARGET_TRIPLET}-gcc)
endif()
if(NOT CMAKE_CXX_COMPILER)
  set(CMAKE_CXX_COMPILER ${NIMPPARI_TARGET_TRIPLET}-g++)
endif()
# Without it armhf's software division comes from libgcc_s.so.1, a second library to depend on.
set(CMAKE_EXE_LINKER_FLAGS_INIT -static-libgcc)

set(CMAKE_FIND_ROOT_PATH ${NIMPPARI_TARGET_SYSROOT})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# The target's programs run under qemu-user; there is no binfmt_misc to do it by itself.
# The library path keeps the target's loader from taking a library of another version
# through the host's /etc/ld.so.cache; the host's LD_PRELOAD (faketime's, for one) is meant
# for qemu, and the target's loader would complain of it.
find_program(NIMPPARI_QEMU ${nimppari_qemu})
if(NIMPPARI_QEMU)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${NIMPPARI_QEMU} -L ${NIMPPARI_TARGET_SYSROOT}
      -E LD_LIBRARY_PATH=${NIMPPARI_TARGET_SYSROOT}/lib -U LD_PRELOAD)
endif()
