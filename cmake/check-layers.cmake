cmake_minimum_required(VERSION 3.25)
# The layer order of the code, checked on every test run:
#   cmake -DKELVANE_SOURCE_DIR=<repo> -P cmake/check-layers.cmake
#
# Every #include "..." under src/ and app/ names the folder it comes from by its first path
# component. A file may include its own folder and any folder of a lower layer; folders of
# one layer (the feature subsystems) do not include each other: what two of them share
# moves below both, what coordinates them lives in core.
#
# The order, lowest first. This list is the one place it is written.
set(KELVANE_LAYERS
  "base"
  "platform"
  "shell"
  "command context"
  "state"
  "bar custom desk media monitors netlog setup usage"
  "core"
  "app")

if(NOT KELVANE_SOURCE_DIR)
  get_filename_component(KELVANE_SOURCE_DIR "${CMAKE_CURRENT_LIST_DIR}/.." ABSOLUTE)
endif()

set(_rank 0)
foreach(_layer IN LISTS KELVANE_LAYERS)
  string(REPLACE " " ";" _folders "${_layer}")
  foreach(_f IN LISTS _folders)
    set(_rank_of_${_f} ${_rank})
  endforeach()
  math(EXPR _rank "${_rank} + 1")
endforeach()

file(GLOB_RECURSE _files LIST_DIRECTORIES false RELATIVE ${KELVANE_SOURCE_DIR}
  ${KELVANE_SOURCE_DIR}/src/*.cpp ${KELVANE_SOURCE_DIR}/src/*.hpp ${KELVANE_SOURCE_DIR}/src/*.h
  ${KELVANE_SOURCE_DIR}/app/*.cpp ${KELVANE_SOURCE_DIR}/app/*.hpp ${KELVANE_SOURCE_DIR}/app/*.h)

set(_errors "")
set(_count 0)
foreach(_file IN LISTS _files)
  # src/<folder>/... belongs to <folder>; app/... to app.
  string(REGEX MATCH "^src/([^/]+)/" _m "${_file}")
  if(_m)
    set(_from "${CMAKE_MATCH_1}")
  elseif(_file MATCHES "^app/")
    set(_from "app")
  else()
    continue()
  endif()
  if(NOT DEFINED _rank_of_${_from})
    string(APPEND _errors "  ${_file}: its folder '${_from}' has no place in the layer order\n")
    math(EXPR _count "${_count} + 1")
    continue()
  endif()
  file(STRINGS ${KELVANE_SOURCE_DIR}/${_file} _lines REGEX "^[ \t]*#[ \t]*include[ \t]*\"")
  foreach(_line IN LISTS _lines)
    string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*\"([^\"]*)\".*$" "\\1" _inc "${_line}")
    string(REGEX MATCH "^([^/]+)/" _m "${_inc}")
    if(NOT _m)
      string(APPEND _errors "  ${_file}: #include \"${_inc}\" names no folder (write it from src/)\n")
      math(EXPR _count "${_count} + 1")
      continue()
    endif()
    set(_to "${CMAKE_MATCH_1}")
    if(_to STREQUAL _from)
      continue()
    endif()
    if(NOT DEFINED _rank_of_${_to})
      string(APPEND _errors "  ${_file}: #include \"${_inc}\" comes from '${_to}', which has no place in the layer order\n")
      math(EXPR _count "${_count} + 1")
    elseif(_rank_of_${_to} GREATER _rank_of_${_from})
      string(APPEND _errors "  ${_file}: #include \"${_inc}\" goes up from '${_from}' to '${_to}'\n")
      math(EXPR _count "${_count} + 1")
    elseif(_rank_of_${_to} EQUAL _rank_of_${_from})
      string(APPEND _errors "  ${_file}: #include \"${_inc}\" reaches sideways from '${_from}' to '${_to}' (one layer)\n")
      math(EXPR _count "${_count} + 1")
    endif()
  endforeach()
endforeach()

list(LENGTH _files _nfiles)
if(_count GREATER 0)
  message(FATAL_ERROR "${_count} include(s) break the layer order "
    "(${KELVANE_LAYERS}):\n${_errors}")
endif()
message(STATUS "layer order holds in ${_nfiles} files")
