# SPDX-License-Identifier: MIT
# The programs depend only on the sources: no build path and no build time in them. (The
# release tool, tools/dist.sh, sets SOURCE_DATE_EPOCH for the packaging steps.)
add_compile_options(-ffile-prefix-map=${PROJECT_SOURCE_DIR}=.)
if(NIMPPARI_PLATFORM STREQUAL "win32")
  # The PE header's time stamp.
  add_link_options(-Wl,--no-insert-timestamp)
endif()
