// The page's WebAssembly: qmarch and qmarch-midi in one module, so that the
// page carries their runtime and library once. It is a multi-call program:
// each run is the program it is started as (its argv[0], which the page
// sets), built with its main renamed.
//
// The page's drawer draws every note a song plays, those no MIDI file can
// hold among them, so it asks for the notes themselves, as the decoder reads
// them: SongEvents writes each note on or off in four bytes on standard
// output (the ticks since the record before, its status byte, its note and
// its velocity), and gives 0 when the song was read to its proper end. The
// ticks of the events between, which are not drawn, go with the next note;
// ticks past 255 go first in records of status 0, which only carry time, and
// so do the song's ticks after its last note.
#include "midi.h"
#include "qmarch.h"

#include <cstdint>
#include <cstdio>
#include <cstring>

int QmarchMain(int argc, char *argv[]);
int QmarchMidiMain(int argc, char *argv[]);

int main(int argc, char *argv[]) {
    if (argc > 0 && std::strcmp(argv[0], "qmarch-midi") == 0)
        return QmarchMidiMain(argc, argv);
    return QmarchMain(argc, argv);
}

namespace {

// The records are written through the MIDI writer's buffer, into standard
// output, which the page reads as the run goes.
void ToStandardOutput(void * /*context*/, const unsigned char *bytes, std::size_t size) {
    (void)std::fwrite(bytes, 1, size, stdout);
}

void PutRecord(MidiOutput &out, unsigned ticks, unsigned char status, unsigned char note,
               unsigned char velocity) {
    if (sizeof out.buffer - out.len < 4)
        FlushMidi(out);
    unsigned char *at = out.buffer + out.len;
    at[0] = static_cast<unsigned char>(ticks);
    at[1] = status;
    at[2] = note;
    at[3] = velocity;
    out.len += 4;
}

void PutTicks(MidiOutput &out, std::uint64_t &ticks) {
    for (; ticks > 255; ticks -= 255)
        PutRecord(out, 255, 0, 0, 0);
}

} // namespace

extern "C" int SongEvents(const char *path) {
    InputFile infile;
    if (!OpenFile(infile, path))
        return 1;
    MidiOutput out;
    out.sink = ToStandardOutput;
    Found found = kCannotSeek;
    Event event{};
    std::uint64_t ticks = 0;
    if (GetIdentifier(infile) == kIdentifier && SeekFile(infile, kEventsOffset)) {
        while ((found = ReadEvent(infile, event)) == kEvent) {
            ticks += event.eventtime;
            unsigned command = event.statusbyte & 0xF0U;
            if (command != 0x80 && command != 0x90)
                continue;
            PutTicks(out, ticks);
            PutRecord(out, static_cast<unsigned>(ticks), event.statusbyte, event.p1, event.p2);
            ticks = 0;
        }
    }
    PutTicks(out, ticks);
    if (ticks > 0)
        PutRecord(out, static_cast<unsigned>(ticks), 0, 0, 0);
    FlushMidi(out);
    (void)std::fflush(stdout);
    CloseFile(infile);
    return found == kEnd ? 0 : 1;
}
