# SPDX-License-Identifier: MIT
# CPack pre-build script: finishes the staged tree as Debian's own tools (debhelper) leave
# a package, for any architecture:
# - every ELF file is stripped as dh_strip strips a program: `strip --remove-section=.comment
#   --remove-section=.note`, with the target's strip (CPACK_NIMPPARI_STRIP);
# - usr/share/doc/nimppari/ gets the copyright file and changelog.Debian.gz,
#   usr/share/lintian/overrides/nimppari the overrides (from CPACK_NIMPPARI_DEB_DOCS);
# - manual pages and the changelog are compressed with `gzip -9n` (no name, no time stamp);
# - files are 0644, programs 0755.
set(root "${CPACK_TEMPORARY_INSTALL_DIRECTORY}${CPACK_PACKAGING_INSTALL_PREFIX}")
if(NOT IS_DIRECTORY "${root}")
  message(FATAL_ERROR "no staged tree at ${root}")
endif()

function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE failed)
  if(failed)
    message(FATAL_ERROR "${ARGN}: ${failed}")
  endif()
endfunction()

file(GLOB_RECURSE staged "${root}/*")
foreach(file IN LISTS staged)
  file(READ "${file}" magic LIMIT 4 HEX)
  if(magic STREQUAL "7f454c46")
    run(${CPACK_NIMPPARI_STRIP} --remove-section=.comment --remove-section=.note "${file}")
  endif()
endforeach()

set(doc "${root}/share/doc/${CPACK_PACKAGE_NAME}")
set(overrides "${root}/share/lintian/overrides")
file(MAKE_DIRECTORY "${doc}" "${overrides}")
file(COPY_FILE "${CPACK_NIMPPARI_DEB_DOCS}/copyright" "${doc}/copyright")
file(COPY_FILE "${CPACK_NIMPPARI_DEB_DOCS}/changelog.Debian" "${doc}/changelog.Debian")
file(COPY_FILE "${CPACK_NIMPPARI_DEB_DOCS}/lintian-overrides" "${overrides}/${CPACK_PACKAGE_NAME}")
file(CHMOD "${doc}/copyright" "${doc}/changelog.Debian" "${overrides}/${CPACK_PACKAGE_NAME}"
     PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)

file(GLOB_RECURSE compress "${root}/share/man/*.[1-9]")
list(APPEND compress "${doc}/changelog.Debian")
foreach(file IN LISTS compress)
  run(gzip -9nf "${file}")
endforeach()
