# Run by CPack (CPACK_PRE_BUILD_SCRIPTS) on the staging tree of the Debian
# package, before it is packed: what Debian's policy asks of a package and
# a plain install does not need. The manual pages are compressed, the
# licence is restated as a machine-readable copyright file and a changelog
# is added, both in usr/share/doc/smfkit. (The programs are stripped by
# CPACK_STRIP_FILES.) The CPACK_ variables are package.cmake's.
set(root "${CPACK_TEMPORARY_INSTALL_DIRECTORY}${CPACK_PACKAGING_INSTALL_PREFIX}")
set(doc "${root}/share/doc/smfkit")

# gzip -9n: the best compression and no name or time stamp inside, so
# that the same files give the same package.
function(compress file)
  execute_process(COMMAND gzip -9nf "${file}" RESULT_VARIABLE failed)
  if(failed)
    message(FATAL_ERROR "gzip ${file} failed")
  endif()
endfunction()

file(GLOB pages "${root}/share/man/man*/*.[1-9]")
foreach(page ${pages})
  compress("${page}")
endforeach()

# The copyright file: the licence's own text below the MIT header, each
# line indented and each blank line a lone dot, as the format asks.
file(STRINGS "${CPACK_RESOURCE_FILE_LICENSE}" lines)
set(body "")
set(holder "")
foreach(line IN LISTS lines)
  if(line MATCHES "^Copyright \\(c\\) (.*)$")
    set(holder "${CMAKE_MATCH_1}")
  elseif(holder AND (body OR line))
    if(line STREQUAL "")
      string(APPEND body " .\n")
    else()
      string(APPEND body " ${line}\n")
    endif()
  endif()
endforeach()
if(NOT holder)
  message(FATAL_ERROR "${CPACK_RESOURCE_FILE_LICENSE} has no Copyright line")
endif()
file(WRITE "${doc}/copyright"
  "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/\n"
  "Upstream-Name: smfkit\n"
  "\n"
  "Files: *\n"
  "Copyright: ${holder}\n"
  "License: MIT\n"
  "${body}")

# A native package's changelog: one entry for the version packed, dated
# now (or SOURCE_DATE_EPOCH, which string(TIMESTAMP) follows).
string(TIMESTAMP date "%a, %d %b %Y %H:%M:%S +0000" UTC)
file(WRITE "${doc}/changelog"
  "smfkit (${CPACK_PACKAGE_VERSION}) unstable; urgency=medium\n"
  "\n"
  "  * Release ${CPACK_PACKAGE_VERSION}; README.md describes what it holds.\n"
  "\n"
  " -- ${CPACK_DEBIAN_PACKAGE_MAINTAINER}  ${date}\n")
compress("${doc}/changelog")
