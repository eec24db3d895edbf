# Writes the virtual screen's files into one C++ source as raw string literals.
# Called with -DDIR=<screen folder> -DOUT=<generated .cpp>.
#
# The screen's page goes out with its style sheet and script inline, so it makes the views'
# frames as soon as it is parsed, without first fetching them; the policies admit those
# inline elements (and the view-scale script put inline into every view page) by their hashes.
# global.js gets the pages' public interface (../page-api.js) where its marker stands.

include(${CMAKE_CURRENT_LIST_DIR}/../page_api.cmake)

# The policy source of a text: 'sha256-' and the base64 of its SHA-256 digest.
function(csp_hash out text)
  string(SHA256 hex "${text}")
  set(abc "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/")
  set(b64 "")
  # The 32 bytes and one zero byte are eleven groups of three bytes, four letters each; the
  # last letter stands for the zero byte only and becomes the padding.
  string(APPEND hex "00")
  foreach(i RANGE 0 10)
    math(EXPR at "${i} * 6")
    string(SUBSTRING "${hex}" ${at} 6 group)
    math(EXPR v "0x${group}")
    foreach(shift 18 12 6 0)
      math(EXPR k "(${v} >> ${shift}) & 63")
      string(SUBSTRING "${abc}" ${k} 1 letter)
      string(APPEND b64 "${letter}")
    endforeach()
  endforeach()
  string(SUBSTRING "${b64}" 0 43 b64)
  set(${out} "'sha256-${b64}='" PARENT_SCOPE)
endfunction()

function(replace_once var from to)
  string(FIND "${${var}}" "${from}" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "screen.html lacks ${from}")
  endif()
  string(REPLACE "${from}" "${to}" result "${${var}}")
  set(${var} "${result}" PARENT_SCOPE)
endfunction()

set(_out "// Generated from ${DIR}; do not edit.\n#include \"shell/host/browser/screen_files.hpp\"\n\nnamespace kelvane::shell::host {\n")
foreach(pair "screen_js;screen.js" "screen_css;screen.css" "global_js;global.js" "view_scale_js;view-scale.js" "screen_html;screen.html")
  list(GET pair 0 fn)
  list(GET pair 1 file)
  file(READ ${DIR}/${file} _text)
  if(file STREQUAL "global.js")
    splice_page_api(_text ${file})
  endif()
  # What goes inline must not end its element early.
  string(TOLOWER "${_text}" _lower)
  if(NOT file STREQUAL "screen.html" AND (_lower MATCHES "</script" OR _lower MATCHES "</style"))
    message(FATAL_ERROR "${file} cannot go inline: it contains an end tag")
  endif()
  if(file STREQUAL "screen.html")
    replace_once(_text "<link rel=\"stylesheet\" href=\"/screen/screen.css\">" "<style>${_screen_css}</style>")
    replace_once(_text "<script src=\"/screen/screen.js\"></script>" "<script>${_screen_js}</script>")
  endif()
  set(_${fn} "${_text}")
  string(FIND "${_text}" ")KVSCREEN\"" _clash)
  if(NOT _clash EQUAL -1)
    message(FATAL_ERROR "${file} contains the raw string delimiter")
  endif()
  string(APPEND _out "std::string_view ${fn}() {\n    static constexpr std::string_view text = R\"KVSCREEN(${_text})KVSCREEN\";\n    return text;\n}\n")
endforeach()
# (Not through a list: the texts hold semicolons.)
csp_hash(_h "${_screen_js}")
string(APPEND _out "std::string_view screen_script_hash() { return \"${_h}\"; }\n")
csp_hash(_h "${_screen_css}")
string(APPEND _out "std::string_view screen_style_hash() { return \"${_h}\"; }\n")
csp_hash(_h "${_view_scale_js}")
string(APPEND _out "std::string_view view_scale_js_hash() { return \"${_h}\"; }\n")
string(APPEND _out "}  // namespace kelvane::shell::host\n")
file(WRITE ${OUT}.tmp "${_out}")
file(RENAME ${OUT}.tmp ${OUT})
