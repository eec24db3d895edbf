cmake_minimum_required(VERSION 3.25)
# Diagnostics go through one door, base::diag, which writes each one as a single line:
#   cmake -DKELVANE_SOURCE_DIR=<repo> -P cmake/check-diag.cmake
# Any other write to the standard error stream under src/ and app/ is named and fails.
if(NOT KELVANE_SOURCE_DIR)
  get_filename_component(KELVANE_SOURCE_DIR "${CMAKE_CURRENT_LIST_DIR}/.." ABSOLUTE)
endif()

file(GLOB_RECURSE _files RELATIVE "${KELVANE_SOURCE_DIR}"
  "${KELVANE_SOURCE_DIR}/src/*.cpp" "${KELVANE_SOURCE_DIR}/src/*.hpp"
  "${KELVANE_SOURCE_DIR}/app/*.cpp" "${KELVANE_SOURCE_DIR}/app/*.hpp")
# The door itself.
list(REMOVE_ITEM _files "src/base/diag.cpp")

set(_found "")
foreach(_f IN LISTS _files)
  file(STRINGS "${KELVANE_SOURCE_DIR}/${_f}" _lines)
  foreach(_line IN LISTS _lines)
    if(_line MATCHES "^[ \t]*//")
      continue()
    endif()
    if(_line MATCHES "(fprintf|fputs|fputc|fwrite|vfprintf)[ \t]*\\([^;]*stderr" OR _line MATCHES "std::(cerr|clog)[ \t]*<<")
      string(STRIP "${_line}" _text)
      string(APPEND _found "  ${_f}: ${_text}\n")
    endif()
  endforeach()
endforeach()

if(_found)
  message(FATAL_ERROR "[diag] writes to stderr outside base::diag:\n${_found}")
endif()
message(STATUS "[diag] every diagnostic goes through base::diag")
