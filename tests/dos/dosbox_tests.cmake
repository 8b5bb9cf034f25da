# SPDX-License-Identifier: MIT
# The DOSBox tests, the same cases for every DOS program a build makes: NIMPPARI.COM in the
# DOS build, NIMPPARI.EXE (the Windows program with that image as its DOS stub) in the
# Windows build; the dosbox_x cases run under DOSBox-X on the processor they name. Exit
# status 77: DOSBox or another tool is missing outside CI.

# nimppari_dosbox_tests(NAME PROGRAM ELF HELPERS): tests dos.NAME.CASE, which run PROGRAM,
# whose DOS code was cut from ELF, with GOLDEN.COM and LAUNCH.COM from the folder HELPERS.
function(nimppari_dosbox_tests name program elf helpers)
  foreach(case IN ITEMS arguments golden_table clock full_disk refused_output failed_calls
                       short_writes dosbox_x_8086 dosbox_x_286 dosbox_x_386 dosbox_x_pentium
                       little_memory resident_stack emulator_timeout upper_memory
                       small_blocks)
    add_test(NAME dos.${name}.${case}
             COMMAND bash ${PROJECT_SOURCE_DIR}/tests/dos/dosbox_test.sh ${case} ${program} ${elf}
                     ${helpers}/golden.com ${helpers}/launch.com ${helpers}/err86.com
                     ${PROJECT_SOURCE_DIR}/tests/golden_dates.txt)
    set_tests_properties(dos.${name}.${case} PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT 60)
  endforeach()
  # 200 runs a timer tick apart take DOSBox about 15 s.
  set_tests_properties(dos.${name}.resident_stack PROPERTIES TIMEOUT 120)
  # Each DOSBox-X run is killed at 60 s, so that ctest never leaves one behind; small_blocks
  # has two.
  set_tests_properties(dos.${name}.dosbox_x_8086 dos.${name}.dosbox_x_286 dos.${name}.dosbox_x_386
                       dos.${name}.dosbox_x_pentium dos.${name}.upper_memory
                       dos.${name}.small_blocks PROPERTIES TIMEOUT 150)
endfunction()
