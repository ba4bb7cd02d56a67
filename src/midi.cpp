// The MIDI writer: a song's events as a Standard MIDI File of one track
// (format 0). Every event keeps its own status byte (the file uses no running
// status), an FC event becomes a marker at its tick, and an event with a value
// of 128 or more, which no MIDI file can hold, is left out and counted, its
// time passing on to the next event written. The writer only makes bytes, in
// the output's buffer; the front end that owns the output says where they go.
#include "qmarch.h"

#include <cstring>

namespace {

// The room each piece is written into: the header, or one event with its
// delta time of up to four bytes (the marker is the longest).
constexpr std::size_t kRoom = 32;
static_assert(kHeaderSize <= kRoom, "the header fits the room");
static_assert(4 + 3 + sizeof kEndSequenceWords - 1 <= kRoom, "the marker fits the room");
static_assert(sizeof kEndSequenceWords - 1 < 0x80, "the marker's length takes one byte");

// The largest delta time: four bytes of seven bits.
constexpr std::uint64_t kLongestDelta = 0x0FFFFFFF;

unsigned char *Room(MidiOutput &out) {
    if (sizeof out.buffer - out.len < kRoom)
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
unsigned char *StartEvent(MidiOutput &out, MidiTrack &track) {
    unsigned char *at = Room(out);
    for (; track.pending > kLongestDelta; track.pending -= kLongestDelta) {
        at = PutDelta(at, kLongestDelta);
        const unsigned char text[] = {0xFF, 0x01, 0x00};
        std::memcpy(at, text, sizeof text);
        Done(out, at + sizeof text);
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

} // namespace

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
    const unsigned char settempo[] = {0x00, 0xFF, 0x51, 0x03};
    std::memcpy(at, settempo, sizeof settempo);
    Done(out, PutBig(at + sizeof settempo, tempo, 3));
}

void PutEvent(MidiOutput &out, MidiTrack &track, const Event &event) {
    track.pending += event.eventtime;
    unsigned char first = event.p1;
    unsigned char second = event.p2;
    bool two = true;
    switch (event.statusbyte & 0xF0) {
    case 0xC0:
    case 0xD0:
        two = false;
        second = 0;
        break;
    case 0xE0: {
        unsigned wheel = PitchWheel(event);
        if (wheel > 0x3FFF) {
            ++track.left;
            return;
        }
        first = static_cast<unsigned char>(wheel & 0x7F);
        second = static_cast<unsigned char>(wheel >> 7);
        break;
    }
    case 0xF0: { // only FC gets past the decoder
        unsigned char *at = StartEvent(out, track);
        const unsigned char marker[] = {0xFF, 0x06, sizeof kEndSequenceWords - 1};
        std::memcpy(at, marker, sizeof marker);
        std::memcpy(at + sizeof marker, kEndSequenceWords, sizeof kEndSequenceWords - 1);
        Done(out, at + sizeof marker + sizeof kEndSequenceWords - 1);
        return;
    }
    default:
        break;
    }
    if ((first | second) & 0x80) {
        ++track.left;
        return;
    }
    unsigned char *at = StartEvent(out, track);
    *at++ = event.statusbyte;
    *at++ = first;
    if (two)
        *at++ = second;
    Done(out, at);
}

void PutEnd(MidiOutput &out, MidiTrack &track) {
    unsigned char *at = StartEvent(out, track);
    const unsigned char end[] = {0xFF, 0x2F, 0x00};
    std::memcpy(at, end, sizeof end);
    Done(out, at + sizeof end);
}
