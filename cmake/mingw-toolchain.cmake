set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(CMAKE_C_COMPILER x86_64-w64-mingw32-gcc-posix)
set(CMAKE_CXX_COMPILER x86_64-w64-mingw32-g++-posix)
set(CMAKE_RC_COMPILER x86_64-w64-mingw32-windres)

# The Windows builds of brotli, libsodium, SQLite, libpng and libcurl: scripts/mingw-deps
# (run by scripts/build before the Windows build) makes them from Debian's sources into this prefix.
if(DEFINED ENV{KELVANE_MINGW_DEPS})
  set(KELVANE_MINGW_PREFIX $ENV{KELVANE_MINGW_DEPS}/prefix)
else()
  get_filename_component(KELVANE_MINGW_PREFIX ${CMAKE_CURRENT_LIST_DIR}/../build/mingw-deps/prefix ABSOLUTE)
endif()
set(CMAKE_FIND_ROOT_PATH /usr/x86_64-w64-mingw32 ${KELVANE_MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
# pkg-config sees only the prefix's .pc files (written for static linking), never the host's.
set(ENV{PKG_CONFIG_LIBDIR} ${KELVANE_MINGW_PREFIX}/lib/pkgconfig)
set(ENV{PKG_CONFIG_PATH} "")
set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_CURRENT_LIST_DIR}/../scripts/wine-run)
# GNU ld of mingw takes minutes on C++ objects; lld through clang links them in a blink.
set(CMAKE_USER_MAKE_RULES_OVERRIDE_CXX ${CMAKE_CURRENT_LIST_DIR}/mingw-link-rules.cmake)
# The programs ship as one file: Debian's mingw zlib comes with an import library too, and
# find_package would otherwise pick it and make the program need zlib1.dll.
set(ZLIB_USE_STATIC_LIBS ON)
