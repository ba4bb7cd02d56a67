# Puts the program, compiled to JavaScript and WebAssembly in one file, into
# the page where the page asks for it, so that the page is one file that needs
# nothing else.
#   cmake -DPAGE=web/qmarch.html -DPROGRAM=qmarch.js -DOUT=qmarch.html -P web/assemble.cmake
file(READ ${PAGE} page)
file(READ ${PROGRAM} program)
# The program sits in a script element of its own, which would end early at
# the first "</script" inside it.
string(FIND "${program}" "</script" at)
if(NOT at EQUAL -1)
  message(FATAL_ERROR "${PROGRAM} holds \"</script\": it cannot be put in the page as it is")
endif()
string(FIND "${page}" "@QMARCH_PROGRAM@" at)
if(at EQUAL -1)
  message(FATAL_ERROR "${PAGE} has no @QMARCH_PROGRAM@ for the program")
endif()
string(REPLACE "@QMARCH_PROGRAM@" "${program}" page "${page}")
file(WRITE ${OUT} "${page}")
