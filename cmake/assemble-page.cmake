# Puts the page's style and its bundled script into the page where it asks
# for them, so that the page is one file that needs nothing else; and the
# rates and loops qmarch-midi takes (kRateMin, kRateMax, kRateDefault,
# kLoopsMin, kLoopsMax in its header) where the page's inputs ask for them.
#   cmake -DPAGE=web/page/qmarch.html -DSTYLE=web/page/style.css -DSCRIPT=page.bundle.js
#         -DRATES=src/qmarch-midi.h -DOUT=qmarch.html -P cmake/assemble-page.cmake
file(READ ${PAGE} page)
foreach(limit RATE_MIN RATE_MAX RATE_DEFAULT LOOPS_MIN LOOPS_MAX)
  string(REGEX MATCH "^(.)([A-Z]*)_(.)(.*)$" parts ${limit})
  string(TOLOWER "${CMAKE_MATCH_2}" rest)
  string(TOLOWER "${CMAKE_MATCH_4}" last)
  set(name k${CMAKE_MATCH_1}${rest}${CMAKE_MATCH_3}${last})
  file(STRINGS ${RATES} line REGEX "^constexpr unsigned ${name} = [0-9]+;$")
  if(NOT line MATCHES "= ([0-9]+)")
    message(FATAL_ERROR "${RATES} says no ${name}")
  endif()
  string(REPLACE "@QMARCH_${limit}@" "${CMAKE_MATCH_1}" page "${page}")
endforeach()
foreach(part STYLE SCRIPT)
  file(READ ${${part}} text)
  # Each goes into an element of its own, which would end early at the first
  # "</script" or "</style" inside it. (esbuild writes "<\/script" in strings.)
  string(TOLOWER "${text}" lower)
  if(lower MATCHES "</(script|style)")
    message(FATAL_ERROR "${${part}} holds \"</${CMAKE_MATCH_1}\": it cannot be put in the page as it is")
  endif()
  string(FIND "${page}" "@QMARCH_${part}@" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "${PAGE} has no @QMARCH_${part}@")
  endif()
  string(REPLACE "@QMARCH_${part}@" "${text}" page "${page}")
endforeach()
file(WRITE ${OUT} "${page}")
