// Declarations shared by the three modules of qmarch: the front end, which owns
// standard output and the one way the program stops on an error; the file
// reader; and the event decoder.
#ifndef QMARCH_H
#define QMARCH_H

#include <cstddef>
#include <cstdint>

// Front end (qmarch.cpp).
[[noreturn]] void ErrorExit(const char *message);

// Listing lines are built straight in the output buffer: LineSpace gives room
// for one line of up to kLineMax bytes, LineDone takes the end of what was
// written there.
constexpr std::size_t kLineMax = 128;
char *LineSpace();
void LineDone(const char *end);

// File reader (reader.cpp). A handle is a small non-negative integer; -1 means
// the file could not be opened. Seeks take SEEK_SET or SEEK_CUR and return the
// new position, or -1 when the handle cannot seek.
int OpenFile(const char *path);
void CloseFile(int fileh);
std::int64_t SeekFile(int fileh, std::int64_t offset, int origin);
int GetIdentifier(int fileh);
int ReadChar(int fileh);

// Event decoder (decoder.cpp).
void DumpEvents(int fileh);

#endif
