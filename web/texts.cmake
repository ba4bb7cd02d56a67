# Writes the listing's texts, as the program's source gives them, as one
# JavaScript object for the page's line reader:
#   const TEXTS = {DeltaTime: ["Delta time: "], NoteOff: ["8x: ...", ...], ...};
# Each text is a constant of src/decoder.cpp named kNAME, a string or a list
# of strings.
#   cmake -DSOURCE=src/decoder.cpp -DOUT=texts.js -P web/texts.cmake
set(source)
foreach(file IN LISTS SOURCE)
  file(READ ${file} text)
  string(APPEND source "${text}")
endforeach()
string(REGEX MATCHALL "constexpr [^=;]* k[A-Za-z]+ = [^;]*" constants "${source}")
# A text may be a constant of its own, named where it is used.
string(REGEX MATCH "kEndSequenceWords[^=]*= (\"[^\"]*\")" _ "${source}")
string(REPLACE "{kEndSequenceWords}" "{${CMAKE_MATCH_1}}" constants "${constants}")
set(fields)
foreach(constant IN LISTS constants)
  string(REGEX MATCH " k([A-Za-z]+) = (.*)" _ "${constant}")
  set(name ${CMAKE_MATCH_1})
  string(REGEX MATCHALL "\"[^\"]*\"" texts "${CMAKE_MATCH_2}")
  if(texts)
    list(JOIN texts ", " texts)
    list(APPEND fields "  ${name}: [${texts}],")
  endif()
endforeach()
foreach(name DeltaTime Gap NoteOff NoteOn NoteStop KeyPressure Control Program ChannelPressure PitchWheel
             EndSequence)
  if(NOT fields MATCHES "  ${name}: ")
    message(FATAL_ERROR "${SOURCE} has no text k${name}, which the page reads")
  endif()
endforeach()
list(JOIN fields "\n" fields)
file(WRITE ${OUT} "// The listing's texts, from ${SOURCE}.\nconst TEXTS = {\n${fields}\n};\n")
