// The page's WebAssembly: qmarch and qmarch-midi in one module, so that the
// page carries their runtime and library once. It runs in the programs'
// worker (web/programs-worker), a fresh instance for each run of a program's
// main and one kept for the entries below, song after song: it reads the
// song as a file of its own file system, which the worker serves from the
// chosen file, and writes to standard output, which the worker reads as it
// comes. It is a multi-call program: each run of main is the program it is
// started as (its argv[0], which the worker sets), built with its main
// renamed; the entries below are the page's alone.
//
// The page's drawer draws every note a song plays, those no MIDI file can
// hold among them, so it asks for the notes themselves, as the decoder reads
// them, and the programs that name each channel's instruments: SongEvents
// writes each note on or off and each program change in four bytes on
// standard output (the ticks since the record before, its status byte, its
// note or program and its velocity or 0), and gives 0 when the song was read
// to its proper end. The ticks of the events between go with the next record;
// ticks past 255 go first in records of status 0, which only carry time, and
// so do the song's ticks after its last note.
//
// For a damaged song, the page shows the bytes around its fault as the
// decoder read them: SongFault writes, as three lines of text on standard
// output, the offset where the fault was met (the one qmarch-midi names),
// the offset of the first byte shown and the bytes from there in hex (the 32
// before the fault, the fault's own and the 32 after, as far as the file
// goes), and the offset where each event among them starts, the faulty
// one's last. It writes nothing, and gives 0, for a song read to its proper
// end, and for a file that is not a song.
//
// For the page's table of songs, SongSummary reads a song once and writes one
// line: how it ended (0 read to its proper end, 1 damaged, 2 not a song),
// its events, its notes, the channels that play them (bit N for channel N),
// its ticks, the events a MIDI file leaves out, and the offset where its
// fault was met (0 for none), and the most bytes its listing and its MIDI
// file of one pass can take; then, for a damaged song, the listing's last
// line.
//
// SongMidi is qmarch-midi on one song, as `qmarch-midi -r RATE -l LOOPS -c
// CHANNELS -o OUTPUT SONG` runs, saying the same on standard error and
// writing the MIDI file to OUTPUT ("-" for standard output), but returning
// its status where qmarch-midi exits with it: one instance serves song after
// song. A file of its own is written in one pass, where standard output
// takes two.
//
// For the page's result of one song, SongListing reads the song as qmarch
// lists it, to the same status, without making the listing: it writes the
// listing's first 64 KiB, which the page shows, on standard output and only
// measures the rest; then a NUL (which no listing holds), qmarch's exit
// status, the listing's size in bytes and the most its MIDI file of one pass
// can take, as SongSummary says it, on a line, and the listing's last line,
// which is the error line of a damaged song.
//
// A listing saved where the page writes it as the user's disk takes it is
// made a part at a time, each part a call of its own, so that the worker can
// wait for the disk between them: SongListingPart writes the lines of the
// events from an offset on, with the status in force there, until at least
// a part's bytes are written or the listing ends, the song checked first as
// qmarch checks it when the part starts at offset 0; then a NUL and where
// the next part starts, "more OFFSET STATUSBYTE", or "end STATUS" after the
// listing's last line. Joined, the parts are qmarch's listing.
#include "midi.h"
#include "qmarch-midi.h"
#include "qmarch.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>

int QmarchMain(int argc, char *argv[]);
int QmarchMidiMain(int argc, char *argv[]);

extern "C" int SongEvents(const char *path);
extern "C" int SongFault(const char *path);
extern "C" int SongSummary(const char *path);
extern "C" int SongListing(const char *path);
extern "C" int SongListingPart(const char *path, double fromBytes, unsigned statusbyte,
                               double partBytes);
extern "C" int SongMidi(const char *path, const char *output, unsigned rate, unsigned loops,
                        unsigned channels);

namespace {

// A note played: a note on of a velocity above 0.
bool PlaysNote(const Event &read) {
    return (read.statusbyte & 0xF0) == 0x90 && read.p2 > 0;
}

// What the most bytes a song's MIDI file of one pass can take is reckoned
// from: the events read, the FC among them, each a marker, and the notes
// played, each of which may still sound at the end.
struct MidiCounts {
    std::uint64_t events = 0;
    std::uint64_t markers = 0;
    std::uint64_t notes = 0;
    void Add(const Event &read) {
        ++events;
        markers += read.statusbyte >= 0xF0;
        notes += PlaysNote(read);
    }
    std::uint64_t MidiMostBytes() const { return ::MidiMostBytes(events, markers, notes); }
};

// Where a listing made a part at a time goes on: the next event's offset and
// the status in force there; or, at its end, qmarch's exit status.
struct PartEnd {
    bool more;
    std::int64_t nextBytes;
    unsigned char statusbyte;
    int status;
};
PartEnd ListPart(const char *path, std::int64_t fromBytes, unsigned char statusbyte,
                 std::uint64_t partBytes);

int SongMidiAsIs(const char *path) {
    return SongMidi(path, "-", kRateDefault, kLoopsMin, kEveryChannel);
}

// The whole listing made in parts as small as a line or two, each part
// going on where the one before stopped: qmarch's listing, if the parts
// join up.
int SongListingInParts(const char *path) {
    PartEnd end{true, 0, 0, 0};
    while (end.more)
        end = ListPart(path, end.nextBytes, end.statusbyte, 100);
    (void)std::fflush(stdout);
    return end.status;
}

// Each entry by the name the page runs it under.
struct Entry {
    const char *name;
    int (*run)(const char *path);
};
constexpr Entry kEntries[] = {{"song-events", SongEvents},
                              {"song-fault", SongFault},
                              {"song-summary", SongSummary},
                              {"song-listing", SongListing},
                              {"song-listing-parts", SongListingInParts},
                              {"song-midi", SongMidiAsIs}};

// Built as a program of its own, for the tests and the fuzzer, the module
// runs an entry on a file by its name, `qmarch-page song-summary FILE`
// (song-midi at qmarch-midi's defaults, into standard output), or every
// entry in turn, `qmarch-page all FILE`.
int RunEntries(int argc, char *argv[]) {
    if (argc != 3) {
        (void)std::fputs(
            "usage: qmarch-page "
            "song-events|song-fault|song-summary|song-listing|song-listing-parts|song-midi|all "
            "FILE\n",
            stderr);
        return 2;
    }
    int status = -1;
    for (const Entry &entry : kEntries)
        if (std::strcmp(argv[1], entry.name) == 0 || std::strcmp(argv[1], "all") == 0)
            status = std::max(status, entry.run(argv[2]));
    return status == -1 ? RunEntries(0, argv) : status;
}

} // namespace

int main(int argc, char *argv[]) {
    if (argc > 0 && std::strcmp(argv[0], "qmarch-midi") == 0)
        return QmarchMidiMain(argc, argv);
    if (argc > 0 && std::strcmp(argv[0], "qmarch") == 0)
        return QmarchMain(argc, argv);
    return RunEntries(argc, argv);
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
        found = ReadEvents(infile, event, [&](const Event &read) {
            ticks += read.eventtime;
            unsigned command = read.statusbyte & 0xF0U;
            if (command == 0x80 || command == 0x90 || command == 0xC0) {
                PutTicks(out, ticks);
                PutRecord(out, static_cast<unsigned>(ticks), read.statusbyte, read.p1, read.p2);
                ticks = 0;
            }
            return true;
        });
    }
    PutTicks(out, ticks);
    if (ticks > 0)
        PutRecord(out, static_cast<unsigned>(ticks), 0, 0, 0);
    FlushMidi(out);
    (void)std::fflush(stdout);
    CloseFile(infile);
    return found == kEnd ? 0 : 1;
}

namespace {

constexpr std::int64_t kFaultSpan = 32;

// The starts of the last events read, in a ring, enough for every event of
// the span before a fault: no event is shorter than two bytes.
struct Starts {
    std::int64_t at[kFaultSpan / 2 + 2] = {};
    std::size_t count = 0;
    void Add(std::int64_t start) { at[count++ % (sizeof at / sizeof at[0])] = start; }
};

void PutFault(InputFile &infile, std::int64_t offset, const Starts &starts) {
    std::int64_t first = offset > kFaultSpan ? offset - kFaultSpan : 0;
    std::printf("fault %lld\nbytes %lld", static_cast<long long>(offset),
                static_cast<long long>(first));
    if (SeekFile(infile, first))
        for (int byte, n = 0; n <= 2 * kFaultSpan && (byte = ReadChar(infile)) != -1; ++n)
            std::printf(" %02X", static_cast<unsigned>(byte));
    std::printf("\nevents");
    const std::size_t ring = sizeof starts.at / sizeof starts.at[0];
    for (std::size_t i = starts.count > ring ? starts.count - ring : 0; i < starts.count; ++i)
        if (starts.at[i % ring] >= first)
            std::printf(" %lld", static_cast<long long>(starts.at[i % ring]));
    std::printf("\n");
}

} // namespace

extern "C" int SongFault(const char *path) {
    InputFile infile;
    if (!OpenFile(infile, path))
        return 1;
    Found found = kNotASong;
    Starts starts;
    if (GetIdentifier(infile) == kIdentifier && SeekFile(infile, kEventsOffset)) {
        Event event{};
        do
            starts.Add(Position(infile));
        while ((found = ReadEvent(infile, event)) == kEvent);
    }
    bool broken = found != kEnd && found != kNotASong;
    if (broken)
        PutFault(infile, Position(infile), starts);
    (void)std::fflush(stdout);
    CloseFile(infile);
    return broken ? 1 : 0;
}

extern "C" int SongSummary(const char *path) {
    InputFile infile;
    if (!OpenFile(infile, path))
        return 1;
    Found found = kNotASong;
    Event event{};
    MidiCounts counts;
    unsigned long long ticks = 0;
    unsigned long long left = 0;
    unsigned channels = 0;
    if (GetIdentifier(infile) == kIdentifier && SeekFile(infile, kEventsOffset)) {
        found = ReadEvents(infile, event, [&](const Event &read) {
            counts.Add(read);
            ticks += read.eventtime;
            unsigned char first = 0;
            unsigned char second = 0;
            if (read.statusbyte < 0xF0 && MidiOperands(read, first, second) == 0)
                ++left;
            if (PlaysNote(read))
                channels |= 1U << (read.statusbyte & 0x0F);
            return true;
        });
    }
    int ended = found == kEnd ? 0 : found == kNotASong ? 2 : 1;
    long long offset = ended == 1 ? static_cast<long long>(Position(infile)) : 0;
    std::printf("%d %llu %llu %u %llu %llu %lld %llu %llu\n", ended,
                static_cast<unsigned long long>(counts.events),
                static_cast<unsigned long long>(counts.notes), channels, ticks, left, offset,
                static_cast<unsigned long long>(ListingMostBytes(counts.events)),
                static_cast<unsigned long long>(counts.MidiMostBytes()));
    if (ended == 1)
        (void)std::fputs(SayFault(found, event.statusbyte).text, stdout);
    (void)std::fflush(stdout);
    CloseFile(infile);
    return 0;
}

namespace {

constexpr std::uint64_t kShownBytes = 1U << 16;

// A listing as SongListing makes it: its first bytes written, its size
// counted, its last line kept.
struct Listing {
    std::uint64_t size = 0;
    char last[kLineMax] = {};
    std::size_t lastSize = 0;
    MidiCounts counts;
};

void AddLine(Listing &listing, const char *line, std::size_t size) {
    if (listing.size < kShownBytes) {
        auto room =
            static_cast<std::size_t>(std::min<std::uint64_t>(size, kShownBytes - listing.size));
        (void)std::fwrite(line, 1, room, stdout);
    }
    listing.size += size;
    std::memcpy(listing.last, line, size);
    listing.lastSize = size;
}

// The events of a song in its listing, written until the shown bytes are,
// measured after: how the reading ended, event holding the status in force.
Found AddEvents(InputFile &infile, Listing &listing, Event &event) {
    char line[kLineMax];
    Found found = ReadEvents(infile, event, [&](const Event &read) {
        AddLine(listing, line, static_cast<std::size_t>(DescribeEvent(line, read) - line));
        listing.counts.Add(read);
        return listing.size < kShownBytes;
    });
    if (found != kEvent)
        return found;
    Event last{};
    bool measured = false;
    std::uint64_t size = listing.size;
    MidiCounts counts = listing.counts;
    found = ReadEvents(infile, event, [&](const Event &read) {
        size += MeasureEvent(read);
        counts.Add(read);
        last = read;
        measured = true;
        return true;
    });
    listing.size = size;
    listing.counts = counts;
    if (measured)
        listing.lastSize =
            static_cast<std::size_t>(DescribeEvent(listing.last, last) - listing.last);
    return found;
}

} // namespace

extern "C" int SongListing(const char *path) {
    InputFile infile;
    Listing listing;
    Found found = kCannotOpen;
    Event event{};
    if (OpenFile(infile, path)) {
        int id = GetIdentifier(infile);
        found = infile.failed                      ? kCannotRead
                : id != kIdentifier                ? kNotASong
                : !SeekFile(infile, kEventsOffset) ? kCannotSeek
                                                   : AddEvents(infile, listing, event);
        CloseFile(infile);
    }
    if (found != kEnd) {
        FaultLine fault = SayFault(found, event.statusbyte);
        AddLine(listing, fault.text, fault.size);
    }
    std::printf("%c%d %llu %llu\n", '\0', found == kEnd ? 0 : 1,
                static_cast<unsigned long long>(listing.size),
                static_cast<unsigned long long>(listing.counts.MidiMostBytes()));
    (void)std::fwrite(listing.last, 1, listing.lastSize, stdout);
    (void)std::fflush(stdout);
    return found == kEnd ? 0 : 1;
}

namespace {

// The lines go out in blocks, not one write each.
// Where a part starts reading: at the events once the song is checked as
// qmarch checks it, for the first part; else at the offset the part before
// stopped at. kEvent, or the fault that ends the listing there.
Found StartPart(InputFile &infile, std::int64_t fromBytes) {
    if (fromBytes != 0)
        return SeekFile(infile, fromBytes) ? kEvent : kCannotSeek;
    int id = GetIdentifier(infile);
    return infile.failed                      ? kCannotRead
           : id != kIdentifier                ? kNotASong
           : !SeekFile(infile, kEventsOffset) ? kCannotSeek
                                              : kEvent;
}

// The lines of the events read until at least partBytes are written, in
// blocks rather than one write each: kEvent if there may be more.
Found WritePart(InputFile &infile, Event &event, std::uint64_t partBytes) {
    static char block[1 << 16]; // too large for the stack some builds give
    std::size_t filled = 0;
    std::uint64_t written = 0;
    Found found = kEvent;
    if (partBytes > 0)
        found = ReadEvents(infile, event, [&](const Event &read) {
            if (sizeof block - filled < kLineMax) {
                (void)std::fwrite(block, 1, filled, stdout);
                filled = 0;
            }
            char *line = block + filled;
            auto size = static_cast<std::size_t>(DescribeEvent(line, read) - line);
            filled += size;
            written += size;
            return written < partBytes;
        });
    (void)std::fwrite(block, 1, filled, stdout);
    return found;
}

PartEnd ListPart(const char *path, std::int64_t fromBytes, unsigned char statusbyte,
                 std::uint64_t partBytes) {
    InputFile infile;
    Found found = kCannotOpen;
    Event event{};
    event.statusbyte = statusbyte;
    PartEnd end{};
    if (OpenFile(infile, path)) {
        found = StartPart(infile, fromBytes);
        if (found == kEvent)
            found = WritePart(infile, event, partBytes);
        end.nextBytes = Position(infile);
        CloseFile(infile);
    }
    end.more = found == kEvent;
    end.statusbyte = event.statusbyte;
    end.status = found == kEnd ? 0 : 1;
    if (!end.more && found != kEnd) {
        FaultLine fault = SayFault(found, event.statusbyte);
        (void)std::fwrite(fault.text, 1, fault.size, stdout);
    }
    return end;
}

} // namespace

// Offsets past 2^53, which a JavaScript number cannot hold, come from no file
// a page is given.
extern "C" int SongListingPart(const char *path, double fromBytes, unsigned statusbyte,
                               double partBytes) {
    PartEnd end =
        ListPart(path, static_cast<std::int64_t>(fromBytes), static_cast<unsigned char>(statusbyte),
                 static_cast<std::uint64_t>(partBytes));
    if (end.more)
        std::printf("%cmore %lld %u\n", '\0', static_cast<long long>(end.nextBytes),
                    static_cast<unsigned>(end.statusbyte));
    else
        std::printf("%cend %d\n", '\0', end.status);
    (void)std::fflush(stdout);
    return end.status;
}

extern "C" int SongMidi(const char *path, const char *output, unsigned rate, unsigned loops,
                        unsigned channels) {
    if (rate < kRateMin || rate > kRateMax || loops < kLoopsMin || loops > kLoopsMax ||
        channels == 0 || channels > kEveryChannel)
        return 2;
    Options options;
    options.rate = rate;
    options.loops = loops;
    options.channels = static_cast<std::uint16_t>(channels);
    options.output = output;
    InputFile infile;
    MidiOutput out;
    bool whole = Convert(path, options, infile, out);
    (void)std::fflush(stdout);
    return whole ? 0 : 1;
}
