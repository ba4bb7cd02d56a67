# Builds qmarch for one Linux architecture with Debian's compilers, and runs
# what it builds under qemu-user where that is not the build machine's own:
#   cmake -B build-linux-s390x -DQMARCH_ARCH=s390x -DCMAKE_TOOLCHAIN_FILE=cmake/linux.cmake
# QMARCH_ARCH is the name `uname -m` prints on that machine.
set(QMARCH_ARCH ${CMAKE_HOST_SYSTEM_PROCESSOR} CACHE STRING "the target machine, as uname -m names it")
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES QMARCH_ARCH)

# For each machine: its GNU triplet, and qemu-user's name for it.
set(machine_x86_64 x86_64-linux-gnu x86_64)
set(machine_aarch64 aarch64-linux-gnu aarch64)
set(machine_armv7l arm-linux-gnueabihf arm)
set(machine_i686 i686-linux-gnu i386)
set(machine_riscv64 riscv64-linux-gnu riscv64)
set(machine_ppc64le powerpc64le-linux-gnu ppc64le)
set(machine_s390x s390x-linux-gnu s390x)
if(NOT DEFINED machine_${QMARCH_ARCH})
  message(FATAL_ERROR "QMARCH_ARCH: no Linux machine called ${QMARCH_ARCH}")
endif()
list(GET machine_${QMARCH_ARCH} 0 triplet)
list(GET machine_${QMARCH_ARCH} 1 qemu)

find_program(QMARCH_CXX ${triplet}-g++)
if(NOT QMARCH_CXX)
  message(FATAL_ERROR "${triplet}-g++ not found: apt-get install g++-${triplet}")
endif()
set(CMAKE_CXX_COMPILER ${QMARCH_CXX})
if(NOT QMARCH_ARCH STREQUAL CMAKE_HOST_SYSTEM_PROCESSOR)
  set(CMAKE_SYSTEM_NAME Linux)
  set(CMAKE_SYSTEM_PROCESSOR ${QMARCH_ARCH})
  set(CMAKE_FIND_ROOT_PATH /usr/${triplet})
  set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
  set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
  set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
  # Not every machine runs foreign programs by itself (binfmt_misc), so the
  # emulator is named outright. -L finds the target's C library for the test
  # programs, which, unlike the downloads, are not static.
  set(CMAKE_CROSSCOMPILING_EMULATOR qemu-${qemu}-static -L /usr/${triplet})
endif()
