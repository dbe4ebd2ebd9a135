# Cross-build for 64-bit Windows with MinGW-w64 on Debian. The posix-thread compilers:
# the default win32 variant of GCC has no std::thread. Everything is linked statically
# so that the programs run without the compiler's runtime DLLs (Wine exits 53 without
# them, and a station should need nothing but the .exe).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(_talven_mingw x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${_talven_mingw}-gcc-posix)
set(CMAKE_CXX_COMPILER ${_talven_mingw}-g++-posix)
set(CMAKE_RC_COMPILER ${_talven_mingw}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${_talven_mingw})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")

# ctest and gtest_discover_tests run the programs through Wine, quietly.
set(CMAKE_CROSSCOMPILING_EMULATOR env WINEDEBUG=-all wine)
