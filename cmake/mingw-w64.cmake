# Cross-builds qmarch.exe for Windows with Debian's mingw-w64, for 64-bit
# (QMARCH_ARCH x86_64, the default) or 32-bit Windows (i686):
#   cmake -B build-win32 -DQMARCH_ARCH=i686 -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake
set(QMARCH_ARCH x86_64 CACHE STRING "x86_64 or i686")
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES QMARCH_ARCH)
set(triplet ${QMARCH_ARCH}-w64-mingw32)
find_program(QMARCH_CXX ${triplet}-g++)
if(NOT QMARCH_CXX)
  message(FATAL_ERROR "${triplet}-g++ not found: apt-get install mingw-w64")
endif()
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR ${QMARCH_ARCH})
set(CMAKE_CXX_COMPILER ${QMARCH_CXX})
set(CMAKE_RC_COMPILER ${triplet}-windres)
set(CMAKE_FIND_ROOT_PATH /usr/${triplet})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
# The C and C++ runtimes linked in, so that the .exe runs on its own; no
# time stamp in its header, so that the same source gives the same bytes.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++ -Wl,--no-insert-timestamp")
