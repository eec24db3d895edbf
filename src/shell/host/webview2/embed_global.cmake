# Writes the web view host's page script (global.js, with the pages' public interface from
# ../page-api.js put in) into one C++ source as a raw string literal.
# Called with -DSRC=<global.js> -DOUT=<generated .cpp>.

include(${CMAKE_CURRENT_LIST_DIR}/../page_api.cmake)

file(READ ${SRC} _text)
splice_page_api(_text global.js)
string(FIND "${_text}" ")KVSCRIPT\"" _clash)
if(NOT _clash EQUAL -1)
  message(FATAL_ERROR "global.js contains the raw string delimiter")
endif()
set(_out "// Generated from ${SRC}; do not edit.\n#include \"shell/host/webview2/webview2_protocol.hpp\"\n\n")
string(APPEND _out "namespace kelvane::shell::host::webview2 {\n\n")
string(APPEND _out "std::string_view global_script() {\n    static constexpr std::string_view text = R\"KVSCRIPT(${_text})KVSCRIPT\";\n    return text;\n}\n\n")
string(APPEND _out "}  // namespace kelvane::shell::host::webview2\n")
file(WRITE ${OUT}.tmp "${_out}")
file(RENAME ${OUT}.tmp ${OUT})
