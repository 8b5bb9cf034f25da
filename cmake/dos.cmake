# SPDX-License-Identifier: MIT
# The DOS build: NIMPPARI.COM from the same core, 16-bit real-mode code from the host's
# g++ (-m16), a start-up file and a linker script of its own, no C or C++ library at all.
# Included by the top-level CMakeLists.txt when NIMPPARI_PLATFORM is dos.
enable_language(ASM)

set(NIMPPARI_DOS_DIR ${PROJECT_SOURCE_DIR}/src/dos)

# Any 386 will do. Nothing may need a run-time library (so no exceptions, RTTI, stack
# protector or unwind tables), and the 64 KiB image is linked at a fixed place (no PIC).
# The size options: -Oz and LTO, a 4-byte stack alignment instead of 16, no frame pointer,
# and no inlining of small functions called more than once, which -Oz still does although
# their copies, in code where most instructions carry a 66h or 67h prefix, outweigh a call;
# data aligned only as the ABI needs (byte tables on byte boundaries); loops kept as written
# (no induction variable rewriting) and no merged tails, both of which come out larger here.
set(NIMPPARI_DOS_FLAGS
    -m16 -march=i386 -ffreestanding -fno-exceptions -fno-rtti -nostdlib -fno-pic
    -fno-stack-protector -fcf-protection=none -fno-asynchronous-unwind-tables
    -fomit-frame-pointer -mpreferred-stack-boundary=2 -ffunction-sections -fdata-sections
    -Oz -fno-inline-small-functions -malign-data=abi -fno-ivopts -fno-tree-tail-merge -flto)

# The link of a .COM: at 100h in one segment, with the checks of the linker script, and
# an error for any section the script does not place. NIMPPARI_DOS_LINK_FLAGS name the
# script by its path, for a link run by hand (the link guard test); the build's own links
# name a copy in their folder, as CMake's Makefiles write a $ of a path in a link command
# doubled.
set(nimppari_dos_link_checks
    -Wl,--gc-sections -Wl,--orphan-handling=error -Wl,--build-id=none
    -Wl,--no-warn-rwx-segments)  # A .COM is one segment, code and data at once.
set(NIMPPARI_DOS_LINK_FLAGS
    -static -no-pie -Wl,-T,${NIMPPARI_DOS_DIR}/com.ld ${nimppari_dos_link_checks})

find_program(NIMPPARI_OBJCOPY NAMES ${CMAKE_OBJCOPY} objcopy REQUIRED)

# nimppari_dos_program(NAME [OWN_START] SOURCE...): links NAME.elf from the sources and the
# start-up (OWN_START: the sources have their own dos_start), and cuts the .COM, NAME.com in
# the current binary directory, out of it. The link fails on libgcc helpers (64-bit
# division and the like), constructors, unknown sections and an image that leaves too
# little stack.
function(nimppari_dos_program name)
  cmake_parse_arguments(PARSE_ARGV 1 program "OWN_START" "" "")
  set(sources ${program_UNPARSED_ARGUMENTS})
  if(NOT program_OWN_START)
    list(APPEND sources ${NIMPPARI_DOS_DIR}/start.s)
  endif()
  add_executable(${name}.elf ${sources})
  target_include_directories(${name}.elf PRIVATE ${PROJECT_SOURCE_DIR}/src)
  target_compile_options(${name}.elf PRIVATE
      $<$<COMPILE_LANGUAGE:CXX>:${NIMPPARI_DOS_FLAGS} ${NIMPPARI_WARNINGS}>
      $<$<COMPILE_LANGUAGE:ASM>:-m16>)
  configure_file(${NIMPPARI_DOS_DIR}/com.ld com.ld COPYONLY)
  target_link_options(${name}.elf PRIVATE ${NIMPPARI_DOS_FLAGS} ${NIMPPARI_WARNINGS}
      -static -no-pie -Wl,-T,com.ld ${nimppari_dos_link_checks} -Wl,-Map=${name}.map)
  set_target_properties(${name}.elf PROPERTIES LINK_DEPENDS ${NIMPPARI_DOS_DIR}/com.ld)
  add_custom_command(
      OUTPUT ${CMAKE_CURRENT_BINARY_DIR}/${name}.com
      COMMAND ${NIMPPARI_OBJCOPY} -O binary --set-section-flags .bss=alloc,load,contents
              $<TARGET_FILE:${name}.elf> ${name}.com
      DEPENDS ${name}.elf
      COMMENT "Cutting ${name}.com out of ${name}.elf"
      VERBATIM)
  add_custom_target(${name} ALL DEPENDS ${CMAKE_CURRENT_BINARY_DIR}/${name}.com)
endfunction()

nimppari_dos_program(nimppari ${NIMPPARI_CORE_SOURCES} ${NIMPPARI_MAIN_SOURCE}
                     ${PROJECT_SOURCE_DIR}/src/platform-dos.cc)

if(NIMPPARI_TESTS)
  enable_testing()
  add_subdirectory(tests/dos)
endif()
