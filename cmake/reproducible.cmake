# SPDX-License-Identifier: MIT
# The programs depend only on the sources: no build path and no build time in them. (The
# release tool, tools/dist.sh, sets SOURCE_DATE_EPOCH for the packaging steps.)
add_compile_options(-ffile-prefix-map=${PROJECT_SOURCE_DIR}=.)
# (The Windows program leaves the time out of its PE header: cmake/win32.cmake.)
