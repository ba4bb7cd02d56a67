# Builds qmarch for one Linux machine of cmake/linux-machines.txt with Debian's
# compilers, and runs what it builds under qemu-user where that is not the
# build machine's own. The preset `linux` takes the machine from the
# environment:
#   QMARCH_ARCH=s390x cmake --preset linux
set(QMARCH_ARCH "" CACHE STRING "the target machine, as uname -m names it")
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES QMARCH_ARCH)

file(STRINGS ${CMAKE_CURRENT_LIST_DIR}/linux-machines.txt rows REGEX "^[^#]")
set(names)
foreach(row IN LISTS rows)
  string(REGEX MATCH "^([^ ]+) +([^ ]+) +([^ ]+) +([^ ]+)" _ "${row}")
  list(APPEND names ${CMAKE_MATCH_1})
  if(CMAKE_MATCH_1 STREQUAL QMARCH_ARCH)
    set(triplet ${CMAKE_MATCH_2})
    set(qemu ${CMAKE_MATCH_3})
    set(linking ${CMAKE_MATCH_4})
  endif()
endforeach()
if(NOT triplet)
  list(JOIN names " " names)
  message(FATAL_ERROR "QMARCH_ARCH \"${QMARCH_ARCH}\" names no machine of "
                      "cmake/linux-machines.txt; set it to one of: ${names} "
                      "(QMARCH_ARCH=s390x cmake --preset linux, for instance)")
endif()

find_program(QMARCH_CXX ${triplet}-g++)
if(NOT QMARCH_CXX)
  string(REPLACE "_" "-" package "g++-${triplet}")
  message(FATAL_ERROR "${triplet}-g++ not found: apt-get install ${package}")
endif()
set(CMAKE_CXX_COMPILER ${QMARCH_CXX})
# The linking the table says; CMakeLists.txt probes for it only where no
# machine is named.
if(linking STREQUAL static-pie)
  set(QMARCH_STATIC_PIE ON)
else()
  set(QMARCH_STATIC_PIE OFF)
endif()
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
