// Declarations shared by the three modules of qmarch: the front end, which owns
// standard output and the one way the program stops on a fault in its input;
// the file reader; and the event decoder.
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

// The file, a sound resource patch file: an identifier of two bytes, low byte
// first, then a header block of 33 bytes that nothing reads, then the event
// stream to the end of the file. Nothing gives the stream's length.
constexpr int kIdentifier = 0x0084;
constexpr std::int64_t kEventsOffset = 2 + 33;

// File reader (reader.cpp). The input file: its handle and the buffer that
// bytes are handed out from, bufpos being the next byte to hand out and buflen
// the bytes the last read filled in. Whoever opens it owns it and passes it
// down. Declared without braces, it leaves the buffer uninitialised: only what
// a read fills in is used.
struct InputFile {
    int fileh = -1;
    std::size_t bufpos = 0;
    std::size_t buflen = 0;
    unsigned char buffer[1 << 16];
};

// Opens a path for reading, untranslated; false if it cannot be opened or is a
// directory.
bool OpenFile(InputFile &infile, const char *path);
void CloseFile(InputFile &infile);
// Whether standard output is this very file, pipe or block device: a listing
// written into what it reads would be read back as events without end, wait
// for ever on itself, or overwrite the song it lists.
bool IsStandardOutput(const InputFile &infile);
// Moves to an absolute offset; false when the handle cannot seek.
bool SeekFile(InputFile &infile, std::int64_t offset);
// The identifier, or -1 for a file too short to hold one.
int GetIdentifier(InputFile &infile);
// ReadChar gives the next byte as 0 to 255, or -1 at the end of the file. Like
// getc, its common case is inline and the refill is a call, ReadNextBuffer,
// so that the decoder's loop holds the whole fast path whatever the
// optimiser's limits.
int ReadNextBuffer(InputFile &infile);
inline int ReadChar(InputFile &infile) {
    if (infile.bufpos == infile.buflen)
        return ReadNextBuffer(infile);
    return infile.buffer[infile.bufpos++];
}
// Steps back over the byte the last ReadChar returned, so that it is read again.
void UnreadChar(InputFile &infile);

// Event decoder (decoder.cpp).
void DumpEvents(InputFile &infile);

#endif
