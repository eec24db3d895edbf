set(CMAKE_CXX_LINK_EXECUTABLE
  "clang++ --target=x86_64-w64-mingw32 -fuse-ld=lld <FLAGS> <CMAKE_CXX_LINK_FLAGS> <LINK_FLAGS> <OBJECTS> -o <TARGET> <LINK_LIBRARIES> -static -L/usr/lib/gcc/x86_64-w64-mingw32/12-posix -Wl,--start-group -lstdc++ -lpthread -Wl,--end-group")
