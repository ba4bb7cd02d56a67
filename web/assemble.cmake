# Puts the page's style and code into the page where it asks for them, so that
# the page is one file that needs nothing else: the style, the programs
# (compiled to JavaScript and WebAssembly in one file), the lister's and the
# drawer's scripts and the page's own script. Each list of files is joined
# into one.
#   cmake -DPAGE=web/qmarch.html -DSTYLE=web/style.css -DPROGRAM=qmarch-page.js
#         "-DLISTER=web/run.js;web/lister.js" "-DDRAWER=web/run.js;web/drawer.js"
#         "-DSCRIPT=web/midi.js;web/player.js;web/page.js" -DOUT=qmarch.html -P web/assemble.cmake
file(READ ${PAGE} page)
foreach(part STYLE PROGRAM LISTER DRAWER SCRIPT)
  set(text)
  foreach(file IN LISTS ${part})
    file(READ ${file} content)
    # Each goes into an element of its own, which would end early at the
    # first "</script" or "</style" inside it.
    string(TOLOWER "${content}" lower)
    if(lower MATCHES "</(script|style)")
      message(FATAL_ERROR "${file} holds \"</${CMAKE_MATCH_1}\": it cannot be put in the page as it is")
    endif()
    string(APPEND text "${content}\n")
  endforeach()
  string(FIND "${page}" "@QMARCH_${part}@" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "${PAGE} has no @QMARCH_${part}@")
  endif()
  string(REPLACE "@QMARCH_${part}@" "${text}" page "${page}")
endforeach()
file(WRITE ${OUT} "${page}")
