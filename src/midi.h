// The MIDI writer (midi.cpp): a song's events as the bytes of a Standard MIDI
// File of one track. It only makes bytes: they go into a MidiOutput's buffer,
// which is handed to the sink its owner gave whenever less than kMidiRoom is
// left, and by FlushMidi. It calls nothing of the program that uses it.
#ifndef QMARCH_MIDI_H
#define QMARCH_MIDI_H

#include "qmarch.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>

// Where the bytes go: the owner's function, given the owner's context, or
// none, for a pass that only counts them.
using MidiSink = void (*)(void *context, const unsigned char *bytes, std::size_t size);

// count is the bytes handed on so far; len, those in the buffer.
constexpr std::size_t kMidiRoom = 32;
struct MidiOutput {
    MidiSink sink = nullptr;
    void *context = nullptr;
    std::uint64_t count = 0;
    std::size_t len = 0;
    unsigned char buffer[1 << 16];
};
// Hands what the buffer holds to the sink, and empties it.
void FlushMidi(MidiOutput &out);

// The track as it is written: the ticks that passed since the last event
// written, how many events were left out, since no MIDI file can hold a
// value of 128 or more, and what still sounds, so that the track's end can
// release it: each channel's keys, 1 while a note is on, and its sustain
// pedal, 1 while held down. The last of each is where events of other kinds
// leave their mark, so that following an event needs no branch on its kind
// and no load: every event passes here, of kinds in no order.
constexpr std::size_t kNoKey = std::size_t{16} * 128;
constexpr std::size_t kNoPedal = 16;
struct MidiTrack {
    std::uint64_t pending = 0;
    std::uint64_t left = 0;
    unsigned char sounding[kNoKey + 1] = {};
    unsigned char pedals[kNoPedal + 1] = {};
};

// Follows an event written to the track: a note on starts a note, a note
// off or a note on of velocity 0 ends it; controller 64 presses or lifts the
// sustain pedal (64 or more: down), and controllers 120 and 123 (all sound
// off, all notes off) end the channel's notes. Its operands are below 128.
inline void FollowNotes(MidiTrack &track, unsigned char status, unsigned char first,
                        unsigned char second) {
    unsigned type = status >> 4;
    std::size_t channel = status & 0x0F;
    bool control = type == 0xB;
    track.sounding[(type & 0xE) == 0x8 ? channel * 128 + first : kNoKey] =
        type == 0x9 && second != 0;
    track.pedals[control && first == 64 ? channel : kNoPedal] = second >= 64;
    if (control && (first == 120 || first == 123))
        std::fill_n(track.sounding + channel * 128, 128, 0);
}

// A track's length is four bytes: what it can hold at most.
constexpr std::uint64_t kLongestTrack = 0xFFFFFFFF;
// The header of a file of one track (format 0) whose events after the tempo
// take length bytes, and the tempo: a tick lasts 1/rate of a second. The
// header takes kHeaderSize bytes, the track's own header and its first event,
// the tempo, among them.
void PutHeader(MidiOutput &out, unsigned rate, std::uint64_t length);
constexpr std::uint64_t kTempoSize = 7;
constexpr std::uint64_t kHeaderSize = 14 + 8 + kTempoSize;
// The end of the track, at the tick of the last event read. Whatever still
// sounds there is released first, so that every player, and every renderer
// that plays on until all is silent, comes to an end: each channel's sustain
// pedal held down is lifted, then each note still on gets its note off,
// channel by channel, key by key. A song that ends with all released ends
// as it is.
void PutEnd(MidiOutput &out, MidiTrack &track);

// The most bytes the MIDI file of one pass over a stream can take, whose
// `events` events read hold `markers` FC events and `notes` note ons of a
// velocity above 0, at any rate, of any channels: each event with the longest
// delta time, the gaps that events left out may leave bridged, and a release
// of each note and pedal that may still sound at the end.
std::uint64_t MidiMostBytes(std::uint64_t events, std::uint64_t markers, std::uint64_t notes);

// A marker, a meta event of text, at the tick of the last event read: the
// loop points that a player looping the song goes by.
constexpr char kLoopStart[] = "loopStart";
constexpr char kLoopEnd[] = "loopEnd";
void PutMarker(MidiOutput &out, MidiTrack &track, const char *text);

// What a channel event keeps in a MIDI file after its status byte: its
// operands, the pitch wheel's split again as the listing reads it, and how
// many bytes the event takes after its delta time; 0 for an event left out,
// since no MIDI file can hold a value of 128 or more.
inline std::size_t MidiOperands(const Event &event, unsigned char &first, unsigned char &second) {
    bool one = TakesOneOperand(event.statusbyte);
    first = event.p1;
    second = one ? 0 : event.p2;
    if ((event.statusbyte & 0xF0) == 0xE0) { // above 16383, bit 7 of the second is set
        first = static_cast<unsigned char>(PitchWheel(event) & 0x7F);
        second = static_cast<unsigned char>(PitchWheel(event) >> 7);
    }
    return (first | second) & 0x80 ? 0 : one ? 2 : 3;
}

// An event its caller chose not to write: its time passes on to the next
// event written, but it is no event left out.
inline void PassEvent(MidiTrack &track, const Event &event) {
    track.pending += event.eventtime;
}

// Every event keeps its own status byte, an FC becomes a marker at its tick,
// and an event left out passes its time on to the next written. Like putc,
// the common case is inline and the rest (FC, a delta time of more than one
// byte, a buffer to empty) the call PutAnyEvent, so that the loop over a
// song's events holds the whole fast path.
void PutAnyEvent(MidiOutput &out, MidiTrack &track, const Event &event);
inline void PutEvent(MidiOutput &out, MidiTrack &track, const Event &event) {
    // Everything is read before the first byte is written, which the compiler
    // must take to change anything.
    std::uint64_t ticks = track.pending + event.eventtime;
    std::size_t len = out.len;
    unsigned char status = event.statusbyte;
    if (ticks > 0x7F || status >= 0xF0 || sizeof out.buffer - len < kMidiRoom) {
        PutAnyEvent(out, track, event);
        return;
    }
    unsigned char first = 0;
    unsigned char second = 0;
    std::size_t size = MidiOperands(event, first, second);
    if (size == 0) {
        track.pending = ticks;
        ++track.left;
        return;
    }
    track.pending = 0;
    FollowNotes(track, status, first, second);
    out.len = len + 1 + size;
    unsigned char *at = out.buffer + len;
    at[0] = static_cast<unsigned char>(ticks);
    at[1] = status;
    at[2] = first;
    at[3] = second;
}

#endif
