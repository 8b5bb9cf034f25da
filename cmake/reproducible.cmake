# SPDX-License-Identifier: MIT
# The programs depend only on the sources: no build path and no build time in them. (The
# release tool, tools/dist.sh, sets SOURCE_DATE_EPOCH for the packaging steps.)
# The debug information names each source by its path from the project root and the build
# folder as ".", so that addr2line and gdb run there find it (./src/main.cc; an empty name
# for the folder would make the assembler write the real one). Included after Debian's
# flags, which map the same paths to ".": GCC applies the last map given that matches, and
# the build folder's map must be tried before the source tree's, which holds it.
add_compile_options(-ffile-prefix-map=${PROJECT_SOURCE_DIR}/=)
if(NOT PROJECT_BINARY_DIR STREQUAL PROJECT_SOURCE_DIR)
  add_compile_options(-ffile-prefix-map=${PROJECT_BINARY_DIR}=.)
endif()
# (The Windows program leaves the time out of its PE header: cmake/win32.cmake.)
