# Cross build for 64-bit Windows with Debian's mingw-w64, POSIX thread flavour
# (the default win32 flavour has no std::thread or std::mutex):
#   cmake -S . -B build/windows -DCMAKE_TOOLCHAIN_FILE=cmake/toolchains/mingw-w64-x86_64.cmake
# CTest runs the test programs under wine (wine-run.sh).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(tkw_mingw x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${tkw_mingw}-gcc-posix)
set(CMAKE_CXX_COMPILER ${tkw_mingw}-g++-posix)
set(CMAKE_RC_COMPILER ${tkw_mingw}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${tkw_mingw})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Only system DLLs to import: the programs run under wine without the
# compiler's runtime beside them.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")

find_program(TKW_WINE wine REQUIRED)
find_program(TKW_BASH bash REQUIRED)
# Through a wrapper that repeats a run whose result wine's loader lost at exit.
set(CMAKE_CROSSCOMPILING_EMULATOR ${TKW_BASH} ${CMAKE_CURRENT_LIST_DIR}/wine-run.sh ${TKW_WINE})
