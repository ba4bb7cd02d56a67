// The page's WebAssembly: qmarch and qmarch-midi in one module, so that the
// page carries their runtime and library once. It is a multi-call program:
// each run is the program it is started as (its argv[0], which the page
// sets), built with its main renamed.
//
// The page's drawer draws every note a song plays, those no MIDI file can
// hold among them, so it asks for the events themselves, as the decoder reads
// them: SongEvents writes each in four bytes on standard output (its delta
// time, its status byte, its first operand and its second, which means
// nothing for a command of one operand or none), and gives 0 when the song
// was read to its proper end.
#include "qmarch.h"

#include <cstring>

int QmarchMain(int argc, char *argv[]);
int QmarchMidiMain(int argc, char *argv[]);

int main(int argc, char *argv[]) {
    if (argc > 0 && std::strcmp(argv[0], "qmarch-midi") == 0)
        return QmarchMidiMain(argc, argv);
    return QmarchMain(argc, argv);
}

extern "C" int SongEvents(const char *path) {
    InputFile infile;
    if (!OpenFile(infile, path))
        return 1;
    MidiOutput out;
    out.fileh = 1;
    Found found = kCannotSeek;
    Event event{};
    if (GetIdentifier(infile) == kIdentifier && SeekFile(infile, kEventsOffset)) {
        while ((found = ReadEvent(infile, event)) == kEvent) {
            if (sizeof out.buffer - out.len < 4)
                FlushMidi(out);
            unsigned char *at = out.buffer + out.len;
            at[0] = event.eventtime;
            at[1] = event.statusbyte;
            at[2] = event.p1;
            at[3] = event.p2;
            out.len += 4;
        }
    }
    FlushMidi(out);
    CloseFile(infile);
    return found == kEnd ? 0 : 1;
}
