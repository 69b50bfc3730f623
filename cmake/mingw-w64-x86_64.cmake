# Cross build for 64-bit Windows with Debian's mingw-w64 (posix thread model).
# Test programs run through Wine, so ctest works unchanged on the build machine.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(TONARIUM_MINGW_PREFIX x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${TONARIUM_MINGW_PREFIX}-gcc-posix)
set(CMAKE_CXX_COMPILER ${TONARIUM_MINGW_PREFIX}-g++-posix)
set(CMAKE_RC_COMPILER ${TONARIUM_MINGW_PREFIX}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${TONARIUM_MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Static C and C++ run-time and winpthreads: the programs import system DLLs only.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")

set(CMAKE_CROSSCOMPILING_EMULATOR wine)
