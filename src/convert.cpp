// The conversion of one song into its MIDI file, and all that qmarch-midi
// says: one line on standard error, after the program's name and the song's,
// for each thing that became of a song. A track's length comes before its
// events. A file of the program's own is written in one pass and
// its header written again once the length is known; standard output, a
// device or a pipe cannot go back, so there the song is read twice, once to
// count the bytes its track takes and once to write them. Either way memory
// stays the same whatever the song's size.
#include "qmarch-midi.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

void Tell(const std::string &song, const std::string &what) {
    (void)std::fprintf(stderr, "qmarch-midi: %s: %s\n", song.c_str(), what.c_str());
}

// What went wrong with the song's output, as output.cpp hands it back.
void TellOutput(const std::string &song, const Target &target, int error) {
    if (error == kInputIsOutput)
        Tell(song, "input file is output file");
    else if (error == kThereAlready)
        Tell(song, target.name + " is there already: not replaced without -f");
    else if (target.name.empty())
        TellWriteError(error);
    else
        Tell(song, "cannot write " + target.name + ": " + std::strerror(error));
}

// A fault in the words the listing ends with.
std::string Words(Found fault, unsigned char statusbyte = 0) {
    return std::string(FaultWords(SayFault(fault, statusbyte)));
}

std::string Count(std::uint64_t n, const char *thing) {
    return std::to_string(n) + " " + thing + (n == 1 ? "" : "s");
}

// What a run over a song's events found: how many it read, in all its
// passes, what stopped it, where, the track it made, and whether its passes
// would make the track too long.
struct Pass {
    std::uint64_t events = 0;
    Found found = kEvent;
    unsigned char statusbyte = 0;
    std::int64_t offset = 0;
    int error = 0; // errno, when a read failed
    bool tooLong = false;
    MidiTrack track;
};

// One pass, from the start of the stream to its end, its fault or the
// limit of events in all: with chosen channels, the channel events of those
// alone, and every FC.
void PutPass(InputFile &infile, MidiOutput &out, std::uint64_t limit, const Options &options,
             Pass &pass) {
    if (!SeekFile(infile, kEventsOffset)) {
        pass.found = kCannotSeek;
        return;
    }
    // Counted in locals of the loop's own, which no byte written can change.
    const std::uint16_t channels = options.channels;
    Event event{};
    std::uint64_t events = pass.events;
    MidiTrack &track = pass.track;
    Found found = kEvent;
    if (events < limit)
        found = ReadEvents(infile, event, [&](const Event &read) {
            if (channels == kEveryChannel || read.statusbyte >= 0xF0 ||
                (channels >> (read.statusbyte & 0x0F) & 1) != 0)
                PutEvent(out, track, read);
            else
                PassEvent(track, read);
            return ++events < limit;
        });
    pass.events = events;
    pass.found = found;
    pass.error = errno;
    pass.statusbyte = event.statusbyte;
    pass.offset = Position(infile);
}

// Every pass of the song, then the track's end, into out. A pass is the
// whole stream, every FC in it included, as the listing shows it: an FC ends
// no pass, only the stream's end does, and the next pass's first event is
// timed from the last event of the one before, so that it lasts until the
// tick of its last event. Played more than once, the track marks its first
// pass as the loop a player may repeat. A damaged song's pass is its events
// before the fault; one that cannot be read again is played no more.
Pass PutEvents(InputFile &infile, MidiOutput &out, std::uint64_t limit, const Options &options) {
    Pass pass;
    bool looped = options.loops > 1;
    if (looped)
        PutMarker(out, pass.track, kLoopStart);
    for (unsigned loop = 0; loop < options.loops; ++loop) {
        std::uint64_t start = out.count + out.len;
        PutPass(infile, out, limit, options, pass);
        if (pass.found == kCannotSeek || pass.found == kCannotRead || pass.events >= limit ||
            loop + 1 == options.loops)
            break;
        if (loop == 0)
            PutMarker(out, pass.track, kLoopEnd);
        // The passes after the first take as many bytes as it did, give or
        // take a delta time's.
        if (loop == 0 && (out.count + out.len - start) * options.loops > kLongestTrack) {
            pass.tooLong = true;
            break;
        }
    }
    PutEnd(out, pass.track);
    FlushMidi(out);
    return pass;
}

std::string FaultText(const Pass &pass) {
    std::string text = Words(pass.found, pass.statusbyte);
    if (pass.found != kCannotSeek)
        text += " at offset " + std::to_string(pass.offset);
    if (pass.found == kCannotRead)
        text += std::string(" (") + std::strerror(pass.error) + ")";
    return text;
}

// Where the writer's bytes go: a handle, and the errno of the first write
// that failed, after which nothing more is written.
struct Sink {
    int fileh = -1;
    int error = 0;
};

void Write(void *context, const unsigned char *bytes, std::size_t size) {
    auto &sink = *static_cast<Sink *>(context);
    if (sink.error == 0 && !WriteTarget(sink.fileh, bytes, size))
        sink.error = errno;
}

// Starts an output afresh, into sink, or, without one, only counting.
void StartOutput(MidiOutput &out, Sink *sink) {
    out.sink = sink != nullptr ? Write : nullptr;
    out.context = sink;
    out.count = 0;
    out.len = 0;
}

// Whether every byte was written; says why not.
bool WroteAll(const Sink &sink, const Target &target, const std::string &song) {
    if (sink.error != 0)
        TellOutput(song, target, sink.error);
    return sink.error == 0;
}

// Whether what a pass read makes a MIDI file; says why not.
bool MakesAFile(const Pass &pass, std::uint64_t length, const std::string &song) {
    if (pass.events == 0)
        Tell(song,
             FaultText(pass) +
                 (pass.found == kCannotSeek ? "" : ": no MIDI file, as no event comes before it"));
    else if (pass.tooLong || length + kTempoSize > kLongestTrack)
        Tell(song,
             "too long for a MIDI file, whose track holds at most 4 GiB: no MIDI file written");
    return pass.events != 0 && !pass.tooLong && length + kTempoSize <= kLongestTrack;
}

// A file of the program's own: the events in one pass, after a header whose
// length is written again once known.
bool WriteOnce(InputFile &infile, MidiOutput &out, const Target &target, const Options &options,
               const std::string &song, Pass &pass) {
    Sink sink{target.fileh};
    StartOutput(out, &sink);
    PutHeader(out, options.rate, 0);
    pass = PutEvents(infile, out, UINT64_MAX, options);
    std::uint64_t length = out.count - kHeaderSize;
    if (!WroteAll(sink, target, song) || !MakesAFile(pass, length, song))
        return false;
    StartOutput(out, nullptr);
    PutHeader(out, options.rate, length);
    if (!WriteTargetAt(target.fileh, 0, out.buffer, out.len))
        sink.error = errno;
    return WroteAll(sink, target, song);
}

// Standard output, a device or a pipe: a first pass counts the track's bytes,
// and the second writes the events the first counted, and no more, so that a
// song whose fault the first met need not be read as far again. One that
// changed in between would not fit the length the header gave.
bool WriteTwice(InputFile &infile, MidiOutput &out, const Target &target, const Options &options,
                const std::string &song, Pass &pass) {
    StartOutput(out, nullptr);
    pass = PutEvents(infile, out, UINT64_MAX, options);
    std::uint64_t length = out.count;
    if (!MakesAFile(pass, length, song))
        return false;
    Sink sink{target.fileh};
    StartOutput(out, &sink);
    PutHeader(out, options.rate, length);
    Pass written = PutEvents(infile, out, pass.events, options);
    bool same = written.events == pass.events && written.track.left == pass.track.left &&
                out.count == kHeaderSize + length;
    if (!WroteAll(sink, target, song))
        return false;
    if (!same && written.found == kCannotRead)
        Tell(song, FaultText(written) + ": no MIDI file written");
    else if (!same)
        Tell(song, "changed while it was read: no MIDI file written");
    return same;
}

// Converts a song whose file is open, once it may be written.
bool ConvertOpen(InputFile &infile, MidiOutput &out, Target &target, const Options &options,
                 const std::string &song) {
    int id = GetIdentifier(infile);
    if (infile.failed || id != kIdentifier) {
        Tell(song, infile.failed ? Words(kCannotRead) + " (" + std::strerror(errno) + ")"
                                 : Words(kNotASong));
        return false;
    }
    int error = OpenTarget(target);
    if (error != 0) {
        TellOutput(song, target, error);
        return false;
    }
    Pass pass;
    bool written = target.temp.empty() ? WriteTwice(infile, out, target, options, song, pass)
                                       : WriteOnce(infile, out, target, options, song, pass);
    error = CloseTarget(target, written, options.force);
    if (error != 0)
        TellOutput(song, target, error);
    if (!written || error != 0)
        return false;
    if (pass.track.left > 0)
        Tell(song,
             Count(pass.track.left, "event") +
                 " with a value of 128 or more, which no MIDI instrument can play, left out of"
                 " the MIDI file");
    if (pass.found != kEnd)
        Tell(song,
             FaultText(pass) + ": the MIDI file is incomplete, with only the events before it");
    return pass.found == kEnd && pass.track.left == 0;
}

} // namespace

void TellWriteError(int error) {
    if (error != EPIPE)
        (void)std::fprintf(stderr, "qmarch-midi: write error: %s\n", std::strerror(error));
}

bool Convert(const std::string &song, const Options &options, InputFile &infile, MidiOutput &out) {
    if (!OpenFile(infile, song.c_str())) {
        Tell(song, Words(kCannotOpen) + " (" + std::strerror(errno) + ")");
        return false;
    }
    Target target = TargetFor(options.output == nullptr               ? song + ".mid"
                              : std::strcmp(options.output, "-") == 0 ? ""
                                                                      : options.output);
    int error = MayWrite(infile, target, options.force);
    if (error != 0)
        TellOutput(song, target, error);
    bool whole = error == 0 && ConvertOpen(infile, out, target, options, song);
    CloseFile(infile);
    return whole;
}
