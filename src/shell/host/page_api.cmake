# Puts the public part of the page scripts (page-api.js beside this file) into a host's page
# script, which has the line "// kelvane:page-api" where it goes: both hosts' scripts then
# offer the same interface from one text. Included by the hosts' embed steps.

set(_page_api_file ${CMAKE_CURRENT_LIST_DIR}/page-api.js)
set(_page_api_marker "// kelvane:page-api")

# splice_page_api(<var> <name>): <var> holds the script <name> (for messages).
function(splice_page_api var name)
  set(text "${${var}}")
  string(FIND "${text}" "${_page_api_marker}" at)
  string(FIND "${text}" "${_page_api_marker}" last REVERSE)
  if(at EQUAL -1 OR NOT at EQUAL last)
    message(FATAL_ERROR "${name} must have the line \"${_page_api_marker}\" once")
  endif()
  # The marker's indentation: what stands between the line's start and the marker.
  string(SUBSTRING "${text}" 0 ${at} before)
  string(FIND "${before}" "\n" line_start REVERSE)
  math(EXPR line_start "${line_start} + 1")
  string(SUBSTRING "${before}" ${line_start} -1 indent)
  if(NOT indent MATCHES "^ *$")
    message(FATAL_ERROR "${name}: \"${_page_api_marker}\" must stand on a line of its own")
  endif()
  string(LENGTH "${_page_api_marker}" marker_length)
  math(EXPR after_at "${at} + ${marker_length}")
  string(SUBSTRING "${text}" ${after_at} 1 after)
  if(NOT after STREQUAL "\n")
    message(FATAL_ERROR "${name}: \"${_page_api_marker}\" must stand on a line of its own")
  endif()

  file(READ ${_page_api_file} api)
  # Its header (the comment up to its first empty line) is for its readers, not the pages.
  string(FIND "${api}" "\n\n" header_end)
  if(header_end EQUAL -1)
    message(FATAL_ERROR "page-api.js: no empty line after its header")
  endif()
  math(EXPR header_end "${header_end} + 2")
  string(SUBSTRING "${api}" ${header_end} -1 api)
  string(STRIP "${api}" api)
  if(api STREQUAL "" OR api MATCHES "kelvane:page-api")
    message(FATAL_ERROR "page-api.js is empty or names its own marker")
  endif()
  # Indented like the marker; empty lines stay empty.
  string(REGEX REPLACE "\n([^\n])" "\n${indent}\\1" api "${api}")

  string(SUBSTRING "${text}" 0 ${at} head)
  string(SUBSTRING "${text}" ${after_at} -1 tail)
  set(${var} "${head}${api}${tail}" PARENT_SCOPE)
endfunction()
