// The MIDI writer: a song's events as a Standard MIDI File of one track
// (format 0). Every event keeps its own status byte (the file uses no running
// status), an FC event becomes a marker at its tick, and an event with a value
// of 128 or more, which no MIDI file can hold, is left out and counted, its
// time passing on to the next event written. The writer only makes bytes, in
// the output's buffer, and hands them to the sink that the output's owner gave.
#include "midi.h"

#include <algorithm>
#include <cstring>

namespace {

// Each piece is written into the room the buffer keeps: the header, or one
// event with a delta time of up to four bytes (the marker is the longest).
static_assert(kHeaderSize <= kMidiRoom, "the header fits the room");
static_assert(4 + 3 + sizeof kEndSequenceWords - 1 <= kMidiRoom, "a marker fits the room");
static_assert(sizeof kEndSequenceWords - 1 < 0x80, "a marker's length takes one byte");
static_assert(sizeof kLoopStart <= sizeof kEndSequenceWords, "a marker fits the room");
static_assert(sizeof kLoopEnd <= sizeof kEndSequenceWords, "a marker fits the room");

// The largest delta time: four bytes of seven bits.
constexpr std::uint64_t kLongestDelta = 0x0FFFFFFF;

// Meta events after their delta times: an empty text event, the start of a
// marker, and the end of the track. Here, not
// on the stack, where an array would cost every event a stack protector.
constexpr unsigned char kEmptyText[] = {0xFF, 0x01, 0x00};
constexpr unsigned char kMarker[] = {0xFF, 0x06};
constexpr unsigned char kEndOfTrack[] = {0xFF, 0x2F, 0x00};
constexpr unsigned char kTempo[] = {0x00, 0xFF, 0x51, 0x03};

unsigned char *Room(MidiOutput &out) {
    if (sizeof out.buffer - out.len < kMidiRoom)
        FlushMidi(out);
    return out.buffer + out.len;
}

void Done(MidiOutput &out, const unsigned char *end) {
    out.len = static_cast<std::size_t>(end - out.buffer);
}

// A delta time as a variable-length number: seven bits a byte, the most
// significant first, every byte but the last with bit 7 set.
unsigned char *PutDelta(unsigned char *at, std::uint64_t delta) {
    for (int shift = 21; shift > 0; shift -= 7)
        if (delta >> shift != 0)
            *at++ = static_cast<unsigned char>(0x80 | (delta >> shift & 0x7F));
    *at++ = static_cast<unsigned char>(delta & 0x7F);
    return at;
}

// Where the next event goes, after its delta time: the ticks since the last
// event written. A gap longer than a delta time can say, left by events left
// out, is bridged by empty text events.
unsigned char *StartAnyEvent(MidiOutput &out, MidiTrack &track) {
    unsigned char *at = Room(out);
    for (; track.pending > kLongestDelta; track.pending -= kLongestDelta) {
        at = PutDelta(at, kLongestDelta);
        std::memcpy(at, kEmptyText, sizeof kEmptyText);
        Done(out, at + sizeof kEmptyText);
        at = Room(out);
    }
    at = PutDelta(at, track.pending);
    track.pending = 0;
    return at;
}

unsigned char *PutBig(unsigned char *at, std::uint64_t number, int bytes) {
    while (bytes-- > 0)
        *at++ = static_cast<unsigned char>(number >> (8 * bytes) & 0xFF);
    return at;
}

// A pedal lifted (a control change to 0) or a note let go (a note off of
// the usual velocity, 64), at the end of the track.
void PutRelease(MidiOutput &out, MidiTrack &track, unsigned status, unsigned number) {
    unsigned char *at = StartAnyEvent(out, track);
    at[0] = static_cast<unsigned char>(status);
    at[1] = static_cast<unsigned char>(number);
    at[2] = status >> 4 == 0x8 ? 64 : 0;
    Done(out, at + 3);
}

} // namespace

void FlushMidi(MidiOutput &out) {
    if (out.sink != nullptr)
        out.sink(out.context, out.buffer, out.len);
    out.count += out.len;
    out.len = 0;
}

void PutHeader(MidiOutput &out, unsigned rate, std::uint64_t length) {
    // A tick lasts tempo/division microseconds: half a second a quarter note,
    // what a file without a tempo is played at, wherever the rate is even.
    unsigned division = rate % 2 == 0 ? rate / 2 : rate;
    unsigned tempo = rate % 2 == 0 ? 500000 : 1000000;
    unsigned char *at = Room(out);
    at = PutBig(at, 0x4D546864, 4); // "MThd"
    at = PutBig(at, 6, 4);
    at = PutBig(at, 0, 2); // format 0
    at = PutBig(at, 1, 2); // one track
    at = PutBig(at, division, 2);
    at = PutBig(at, 0x4D54726B, 4); // "MTrk"
    at = PutBig(at, length + kTempoSize, 4);
    std::memcpy(at, kTempo, sizeof kTempo);
    Done(out, PutBig(at + sizeof kTempo, tempo, 3));
}

void PutAnyEvent(MidiOutput &out, MidiTrack &track, const Event &event) {
    track.pending += event.eventtime;
    if (event.statusbyte >= 0xF0) { // only FC gets past the decoder
        PutMarker(out, track, kEndSequenceWords);
        return;
    }
    unsigned char first = 0;
    unsigned char second = 0;
    std::size_t size = MidiOperands(event, first, second);
    if (size == 0) {
        ++track.left;
        return;
    }
    // The room holds a third byte, whatever the size.
    unsigned char *at = StartAnyEvent(out, track);
    at[0] = event.statusbyte;
    at[1] = first;
    at[2] = second;
    Done(out, at + size);
    FollowNotes(track, event.statusbyte, first, second);
}

void PutMarker(MidiOutput &out, MidiTrack &track, const char *text) {
    std::size_t length = std::strlen(text);
    unsigned char *at = StartAnyEvent(out, track);
    std::memcpy(at, kMarker, sizeof kMarker);
    at[sizeof kMarker] = static_cast<unsigned char>(length);
    std::copy_n(text, length, at + sizeof kMarker + 1);
    Done(out, at + sizeof kMarker + 1 + length);
}

void PutEnd(MidiOutput &out, MidiTrack &track) {
    for (unsigned channel = 0; channel < kNoPedal; ++channel)
        if (track.pedals[channel] != 0)
            PutRelease(out, track, 0xB0 | channel, 64);
    for (unsigned key = 0; key < kNoKey; ++key)
        if (track.sounding[key] != 0)
            PutRelease(out, track, 0x80 | key >> 7, key & 0x7F);
    std::memset(track.sounding, 0, sizeof track.sounding);
    std::memset(track.pedals, 0, sizeof track.pedals);
    unsigned char *at = StartAnyEvent(out, track);
    std::memcpy(at, kEndOfTrack, sizeof kEndOfTrack);
    Done(out, at + sizeof kEndOfTrack);
}

std::uint64_t MidiMostBytes(std::uint64_t events, std::uint64_t markers, std::uint64_t notes) {
    // Every piece but a marker is a delta time and at most three bytes: an
    // event, an empty text bridging a gap, a release, the track's end.
    constexpr std::uint64_t piece = 4 + 3;
    constexpr std::uint64_t marker = 4 + sizeof kMarker + 1 + sizeof kEndSequenceWords - 1;
    // An event passes on at most 255 ticks, and a bridge takes kLongestDelta.
    std::uint64_t bridges = events * 255 / kLongestDelta + 1;
    std::uint64_t releases = std::min<std::uint64_t>(notes, kNoKey) + kNoPedal;
    return kHeaderSize + (events - markers) * piece + markers * marker +
           (bridges + releases + 1) * piece;
}
