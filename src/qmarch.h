// Declarations shared by the modules of qmarch: its front end, the file reader
// and the event decoder. qmarch-midi shares the reader and the decoder, and
// brings its own front end and writer (qmarch-midi.h, midi.h).
#ifndef QMARCH_H
#define QMARCH_H

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string_view>

// The file, a sound resource patch file: an identifier of two bytes, low byte
// first, then a header block of 33 bytes that nothing reads, then the event
// stream to the end of the file. Nothing gives the stream's length.
constexpr int kIdentifier = 0x0084;
constexpr std::int64_t kEventsOffset = 2 + 33;

// What reading a song found: an event; the song's proper end (the end of the
// file where an event would start, the last event being FC); or the fault
// that stops the reading of the song.
enum Found : unsigned char {
    kEvent,
    kEnd,
    kCannotOpen,
    kNotASong,
    kCannotSeek,
    kCannotRead,
    kUnexpectedEnd,
    kUnrecognizedCommand,
    kInvalidCommand,
};

// Each fault in the words both programs use for it, by its Found. The two
// command faults are followed by the status byte in hexadecimal.
constexpr const char *kFaultWords[] = {
    "",
    "",
    "Unable to open file for input",
    "Unrecognized file format",
    "Unable to seek to sound events",
    "Unable to read sound events",
    "Unexpected end of file",
    "Unrecognized command",
    "Invalid command",
};

// An FC event in the listing's words, which the MIDI file's marker for it says too.
constexpr char kEndSequenceWords[] = "FC: End Sequence";

constexpr bool NamesStatusByte(Found fault) {
    return fault == kUnrecognizedCommand || fault == kInvalidCommand;
}

// A fault as the listing's last line says it: "Error: ", the fault's words,
// the status byte in hexadecimal where the fault names one, and the newline
// ("Error: Unrecognized command F8\n"). The page's table of songs shows the
// same line; qmarch-midi says its words (FaultWords) after the song's name,
// with where they were met. Made here alone, so that all three say a fault
// alike.
constexpr char kErrorPrefix[] = "Error: ";
struct FaultLine {
    char text[48];
    std::size_t size;
};
inline FaultLine SayFault(Found fault, unsigned char statusbyte) {
    FaultLine line{};
    int size = NamesStatusByte(fault)
                   ? std::snprintf(line.text, sizeof line.text, "%s%s %X\n", kErrorPrefix,
                                   kFaultWords[fault], static_cast<unsigned>(statusbyte))
                   : std::snprintf(line.text, sizeof line.text, "%s%s\n", kErrorPrefix,
                                   kFaultWords[fault]);
    line.size = static_cast<std::size_t>(size);
    return line;
}
inline std::string_view FaultWords(const FaultLine &line) {
    constexpr std::size_t prefix = sizeof kErrorPrefix - 1;
    return {line.text + prefix, line.size - prefix - 1};
}

// Front end of qmarch (qmarch.cpp): the one way the listing stops on a fault,
// as "Error: " and the fault's words on standard output, and the room for
// each listing line, built straight in the output buffer: LineSpace gives room
// for one line of up to kLineMax bytes, LineDone takes the end of what was
// written there.
[[noreturn]] void ErrorExit(const char *message);
[[noreturn]] void FaultExit(Found fault, unsigned char statusbyte = 0);
constexpr std::size_t kLineMax = 128;
char *LineSpace();
void LineDone(const char *end);

// File reader (reader.cpp). The input file: its handle and the buffer that
// bytes are handed out from, bufpos being the next byte to hand out, buflen
// the bytes the last read filled in, and bufstart the offset in the file of
// the buffer's first byte. A read that fails sets failed and gives -1, as the
// end of the file does; like ferror, failed tells the two apart. Whoever opens
// it owns it and passes it down. Declared without braces, it leaves the
// buffer uninitialised: only what a read fills in is used.
struct InputFile {
    int fileh = -1;
    bool failed = false;
    std::int64_t bufstart = 0;
    std::size_t bufpos = 0;
    std::size_t buflen = 0;
    unsigned char buffer[1 << 16];
};

// Opens a path for reading, untranslated; false, with errno saying why, if it
// cannot be opened or is a directory.
bool OpenFile(InputFile &infile, const char *path);
void CloseFile(InputFile &infile);
// Whether standard output is this very file, pipe or block device: a listing
// written into what it reads would be read back as events without end, wait
// for ever on itself, or overwrite the song it lists.
bool IsStandardOutput(const InputFile &infile);
// Whether the write that just failed found the pipe's reader gone: EPIPE,
// where SIGPIPE is ignored, or what Windows says instead.
bool ReaderWentAway();
// Checks and closes standard output, at the end of a run: a listing or a MIDI
// file counts as written only once it is closed without error, as some file
// systems report a lost write only then. False, with errno saying why.
bool CloseStandardOutput();
// Whether path names this very file now.
bool IsSameFile(const InputFile &infile, const char *path);
// Moves to an absolute offset; false when the handle cannot seek.
bool SeekFile(InputFile &infile, std::int64_t offset);
// The identifier, or -1 for a file too short to hold one or that cannot be read.
int GetIdentifier(InputFile &infile);
// ReadChar gives the next byte as 0 to 255, or -1 at the end of the file or
// when a read fails. Like getc, its common case is inline and the refill is a
// call, ReadNextBuffer, so that the decoder's loop holds the whole fast path
// whatever the optimiser's limits.
int ReadNextBuffer(InputFile &infile);
inline int ReadChar(InputFile &infile) {
    if (infile.bufpos == infile.buflen)
        return ReadNextBuffer(infile);
    return infile.buffer[infile.bufpos++];
}
// Steps back over the byte the last ReadChar returned, so that it is read again.
void UnreadChar(InputFile &infile);
// The offset in the file of the byte that ReadChar gives next.
inline std::int64_t Position(const InputFile &infile) {
    return infile.bufstart + static_cast<std::int64_t>(infile.bufpos);
}

// Event decoder: ReadEvent, inline here, so that both programs read events
// the same way and each holds its fast path whole; decoder.cpp turns what it
// reads into qmarch's listing. One event, as read from the stream: statusbyte
// is the status in force, which a following event without a status byte of
// its own reuses (running status).
struct Event {
    unsigned char eventtime;
    unsigned char statusbyte;
    unsigned char p1;
    unsigned char p2;
};

// The channel events of one operand, program change (Cx) and channel pressure
// (Dx); those of 8x to Ex take two, and FC none.
constexpr bool TakesOneOperand(unsigned char statusbyte) {
    return (statusbyte & 0xE0) == 0xC0;
}

// The pitch wheel's value: an OR, not a sum, so that a first operand with
// bit 7 set overlaps the shifted second one.
inline unsigned PitchWheel(const Event &event) {
    return static_cast<unsigned>(event.p1 | event.p2 << 7);
}

// Where an event's bytes after its delta time come from: a span of the input
// file's buffer that holds the whole event, read with no check for its end,
// or the file itself, through ReadChar, where the buffer ends. The event's
// grammar, DecodeEvent, is written once for both.
struct BufferBytes {
    const unsigned char *at;
    int Next() { return *at++; }
    void Back() { --at; }
    static Found Cut() { return kUnexpectedEnd; } // never: the span holds the event
};
struct FileBytes {
    InputFile &infile;
    int Next() { return ReadChar(infile); }
    void Back() { UnreadChar(infile); }
    Found Cut() const { return infile.failed ? kCannotRead : kUnexpectedEnd; }
};

// The bytes of an event after its delta time: a status byte, unless the byte
// that stands there is below 80, which is then the first operand of an event
// of the status before (running status); then the operands the status calls
// for. A status fault leaves bytes back on the byte that stands for it.
template <typename Bytes> inline Found DecodeEvent(Bytes &bytes, Event &event) {
    int next = bytes.Next();
    if (next == -1)
        return bytes.Cut();
    if (next & 0x80)
        event.statusbyte = static_cast<unsigned char>(next);
    else
        bytes.Back();
    int p1 = 0;
    int p2 = 0;
    switch (event.statusbyte & 0xF0) {
    case 0x80:
    case 0x90:
    case 0xA0:
    case 0xB0:
    case 0xC0:
    case 0xD0:
    case 0xE0:
        if ((p1 = bytes.Next()) == -1)
            return bytes.Cut();
        event.p1 = static_cast<unsigned char>(p1);
        if (TakesOneOperand(event.statusbyte))
            return kEvent;
        if ((p2 = bytes.Next()) == -1)
            return bytes.Cut();
        event.p2 = static_cast<unsigned char>(p2);
        return kEvent;
    case 0xF0:
        if (event.statusbyte == 0xFC)
            return kEvent;
        // Only a status byte of this event gets here: back onto it.
        bytes.Back();
        return kUnrecognizedCommand;
    default: // a status below 80, only ever the one before the first status byte
        return kInvalidCommand;
    }
}

// No event is longer than a delta time, a status byte and two operands.
constexpr std::size_t kEventMax = 4;

// Reads the next event into event, whose statusbyte holds the status of the
// event before (0 before the first: an event that relies on running status
// there is an invalid command 0). On a fault, Position gives the offset where
// it was met: where a read failed, the end of the file, or the byte after the
// delta time that stands where a known status byte would. Most events lie
// whole in the buffer, and are read from it directly.
inline Found ReadEvent(InputFile &infile, Event &event) {
    if (infile.buflen - infile.bufpos >= kEventMax) {
        BufferBytes bytes{infile.buffer + infile.bufpos};
        event.eventtime = static_cast<unsigned char>(bytes.Next());
        Found found = DecodeEvent(bytes, event);
        infile.bufpos = static_cast<std::size_t>(bytes.at - infile.buffer);
        return found;
    }
    int eventtime = ReadChar(infile);
    if (eventtime == -1)
        return infile.failed ? kCannotRead : event.statusbyte == 0xFC ? kEnd : kUnexpectedEnd;
    event.eventtime = static_cast<unsigned char>(eventtime);
    FileBytes bytes{infile};
    return DecodeEvent(bytes, event);
}

// Reads event after event as ReadEvent does, handing each to take, until
// take says no more (false, and kEvent is given) or the reading ends: the
// song's proper end, or the fault that stops it. The events that lie whole
// in the buffer are read with its cursor held in the loop, not in the input
// file, whose fields a compiler must otherwise load and store around every
// event: the WebAssembly engines run the loop nearly twice as fast so.
template <typename Take> inline Found ReadEvents(InputFile &infile, Event &event, Take take) {
    for (;;) {
        BufferBytes bytes{infile.buffer + infile.bufpos};
        const unsigned char *end = infile.buffer + infile.buflen;
        Found found = kEvent;
        bool more = true;
        while (more && static_cast<std::size_t>(end - bytes.at) >= kEventMax) {
            event.eventtime = static_cast<unsigned char>(bytes.Next());
            found = DecodeEvent(bytes, event);
            more = found == kEvent && take(static_cast<const Event &>(event));
        }
        infile.bufpos = static_cast<std::size_t>(bytes.at - infile.buffer);
        if (!more)
            return found;
        // An event that runs past the end of the buffer, or the end of the file.
        found = ReadEvent(infile, event);
        if (found != kEvent || !take(static_cast<const Event &>(event)))
            return found;
    }
}

// The listing of the whole stream on standard output (decoder.cpp), stopping
// through FaultExit.
void DumpEvents(InputFile &infile);

// An event's listing line, its newline included (decoder.cpp): written at
// line, which has room for kLineMax bytes, its end returned; or only measured,
// for the size of a listing that is not written.
char *DescribeEvent(char *line, const Event &event);
std::size_t MeasureEvent(const Event &event);

// The most bytes the listing of a stream that reads `events` events can take
// (decoder.cpp): each line at its widest, then the line of the fault that
// may end it.
std::uint64_t ListingMostBytes(std::uint64_t events);

#endif
