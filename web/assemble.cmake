# Puts the page's style and its bundled script into the page where it asks
# for them, so that the page is one file that needs nothing else.
#   cmake -DPAGE=web/qmarch.html -DSTYLE=web/style.css -DSCRIPT=page.bundle.js
#         -DOUT=qmarch.html -P web/assemble.cmake
file(READ ${PAGE} page)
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
