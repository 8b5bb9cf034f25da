# SPDX-License-Identifier: MIT
# NIMPPARI_LIBC=musl: the program is linked fully static against musl (Debian's musl-dev
# for the target's processor), through the musl-gcc.specs it ships and the target's own
# g++. The program uses nothing of the C++ library, so its headers are left out
# (-nostdinc++). Only the program is built this way: the test programs stay with the
# compiler's own C and C++ libraries (glibc).
set(NIMPPARI_MUSL_DIR /usr/lib/${CMAKE_SYSTEM_PROCESSOR}-linux-musl
    CACHE PATH "musl for the target processor (Debian: musl-dev, musl-dev:<arch> for another)")
set(NIMPPARI_MUSL_SPECS ${NIMPPARI_MUSL_DIR}/musl-gcc.specs)
if(NOT EXISTS ${NIMPPARI_MUSL_SPECS})
  message(FATAL_ERROR "No ${NIMPPARI_MUSL_SPECS}: install musl-dev for ${CMAKE_SYSTEM_PROCESSOR} "
                      "(musl-tools on x86_64; musl-dev:<arch> after dpkg --add-architecture "
                      "<arch>, for example musl-dev:arm64)")
endif()

# The program gets its own copy of the core, compiled against musl's headers; the start-up
# benchmark's C baseline (bench/) is built the same way.
set(NIMPPARI_LIBC_COMPILE_OPTIONS -specs=${NIMPPARI_MUSL_SPECS} $<$<COMPILE_LANGUAGE:CXX>:-nostdinc++>)
target_sources(nimppari PRIVATE ${NIMPPARI_CORE_SOURCES})
target_include_directories(nimppari PRIVATE ${PROJECT_SOURCE_DIR}/src)
target_compile_options(nimppari PRIVATE ${NIMPPARI_LIBC_COMPILE_OPTIONS})
# No dynamic loader and no shared C library to map: start-up is a few thousand instructions.
list(APPEND NIMPPARI_LINK_OPTIONS -specs=${NIMPPARI_MUSL_SPECS} -static)
