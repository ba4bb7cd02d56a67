# Says why each test of the run that just ended was skipped, as the tests
# wrote it into FILE, then empties FILE for the next run; ctest itself shows a
# skipped test's output only with -V.
#   cmake -DFILE=Testing/Skipped.txt -P tests/skipped.cmake
cmake_minimum_required(VERSION 3.20)
if(EXISTS "${FILE}")
  file(READ "${FILE}" said)
  file(REMOVE "${FILE}")
  if(said)
    message("Skipped, and why:\n${said}")
  endif()
endif()
