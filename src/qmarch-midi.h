// Declarations shared by the modules of qmarch-midi, each calling only those
// below it: the command line and main (qmarch-midi.cpp); the conversion of one
// song, and all the program says (convert.cpp); the life of each file it
// writes (output.cpp). The events come from the decoder qmarch reads with, and
// the bytes from the MIDI writer.
#ifndef QMARCH_MIDI_PROGRAM_H
#define QMARCH_MIDI_PROGRAM_H

#include "midi.h"
#include "qmarch.h"

#include <cstddef>
#include <cstdint>
#include <string>

// Ticks per second: the default and the limits. The page's rate takes them
// from here.
constexpr unsigned kRateDefault = 60;
constexpr unsigned kRateMin = 1;
constexpr unsigned kRateMax = 1000;

// How many times the song is played through, one pass after another.
constexpr unsigned kLoopsMin = 1;
constexpr unsigned kLoopsMax = 99;

// Channels, bit N for channel N, as the listing numbers them.
constexpr std::uint16_t kEveryChannel = 0xFFFF;

struct Options {
    unsigned rate = kRateDefault;
    bool force = false;
    const char *output = nullptr;           // -o: the one song's MIDI file; "-" is standard output
    std::uint16_t channels = kEveryChannel; // -c: bit N for channel N
    unsigned loops = kLoopsMin;             // -l: passes of the song
};

// The conversion of one song (convert.cpp): true when it was converted
// whole. infile and out are the caller's, lent for the song. Everything the
// program says is worded there: one line on standard error, naming the song,
// for each thing that became of it; and a write to standard output that
// failed (TellWriteError), unless its reader went away.
bool Convert(const std::string &song, const Options &options, InputFile &infile, MidiOutput &out);
void TellWriteError(int error);

// Where a MIDI file goes (output.cpp): standard output; a device or a pipe,
// such as /dev/null, written as it is; or a file, made under a name of its
// own beside the one it will have, and given that name only once whole. It
// says nothing: each call hands back what went wrong, an errno value or one
// of its own below, and 0 where nothing did.
struct Target {
    std::string name; // as given, for what is said; empty: standard output
    std::string path; // where it is written, links followed
    std::string temp; // empty: written where it is
    int fileh = -1;
};
// The output is the song itself; a file is there already, and may not be replaced.
constexpr int kInputIsOutput = -1;
constexpr int kThereAlready = -2;
// The target for a song, by its name (empty: standard output).
Target TargetFor(const std::string &name);
// Whether the song may be written there: never over itself
// (kInputIsOutput), nor over a file that is there without force
// (kThereAlready).
int MayWrite(const InputFile &infile, const Target &target, bool force);
// Opens the target for writing.
int OpenTarget(Target &target);
// Puts a whole file in place, where it may go, kThereAlready where a file
// appeared meanwhile without force; a file that is not whole goes.
int CloseTarget(Target &target, bool whole, bool force);
// Writes every byte, or gives false with errno saying why.
bool WriteTarget(int fileh, const unsigned char *bytes, std::size_t size);
bool WriteTargetAt(int fileh, std::int64_t offset, const unsigned char *bytes, std::size_t size);
// Standard output takes bytes untranslated, and a stop by a signal removes the
// file being made.
void PrepareOutput();

#endif
