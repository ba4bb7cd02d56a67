# Puts the page's style and its bundled script into the page where it asks
# for them, so that the page is one file that needs nothing else; and the
# rates qmarch-midi takes (kRateMin, kRateMax, kRateDefault in its header)
# where the page's rate asks for them.
#   cmake -DPAGE=web/page/qmarch.html -DSTYLE=web/page/style.css -DSCRIPT=page.bundle.js
#         -DRATES=src/qmarch-midi.h -DOUT=qmarch.html -P cmake/assemble-page.cmake
file(READ ${PAGE} page)
foreach(rate MIN MAX DEFAULT)
  string(SUBSTRING ${rate} 0 1 first)
  string(SUBSTRING ${rate} 1 -1 rest)
  string(TOLOWER ${rest} rest)
  file(STRINGS ${RATES} line REGEX "^constexpr unsigned kRate${first}${rest} = [0-9]+;$")
  if(NOT line MATCHES "= ([0-9]+)")
    message(FATAL_ERROR "${RATES} says no kRate${first}${rest}")
  endif()
  string(REPLACE "@QMARCH_RATE_${rate}@" "${CMAKE_MATCH_1}" page "${page}")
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
