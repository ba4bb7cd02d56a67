// The MIDI writer's bytes: delta times at every length a variable-length
// number takes, a gap longer than the longest bridged by empty text events,
// what each command keeps and what it leaves out (a value of 128 or more),
// the marker for FC, the end of the track, and the header at odd and even
// rates.
#include "harness.h"
#include "midi.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// An output whose bytes are kept, and what it handed on, with what is still
// in its buffer.
std::string kept;
void Keep(void *, const unsigned char *bytes, std::size_t size) {
    kept.append(reinterpret_cast<const char *>(bytes), size);
}
struct KeptOutput : MidiOutput {
    KeptOutput() { sink = Keep; }
};

std::string Written(MidiOutput &out) {
    FlushMidi(out);
    std::string all;
    all.swap(kept);
    return all;
}

const std::string kMarker = Hex("FF 06 10") + "FC: End Sequence";

Event Make(const std::string &hex) {
    std::string bytes = Hex(hex);
    bytes.resize(4, '\0');
    return {static_cast<unsigned char>(bytes[0]), static_cast<unsigned char>(bytes[1]),
            static_cast<unsigned char>(bytes[2]), static_cast<unsigned char>(bytes[3])};
}

TEST(MidiWriter, DeltaTimesAndLongGaps) {
    const struct {
        std::uint64_t ticks; // since the last event written
        std::string bytes;   // the next event's start
    } cases[] = {
        {0, "00"},
        {127, "7F"},
        {128, "81 00"},
        {16383, "FF 7F"},
        {16384, "81 80 00"},
        {2097151, "FF FF 7F"},
        {2097152, "81 80 80 00"},
        {0x0FFFFFFF, "FF FF FF 7F"},
        // Longer than a delta time can say: an empty text event first.
        {0x10000000, "FF FF FF 7F FF 01 00 01"},
        {3 * std::uint64_t{0x0FFFFFFF} + 5, "FF FF FF 7F FF 01 00 FF FF FF 7F FF 01 00 "
                                            "FF FF FF 7F FF 01 00 05"},
    };
    for (const auto &c : cases) {
        KeptOutput out;
        MidiTrack track;
        track.pending = c.ticks;
        PutEvent(out, track, Make("00 C0 05"));
        EXPECT_EQ(Written(out), Hex(c.bytes + " C0 05")) << c.ticks;
        EXPECT_EQ(track.pending, 0U);
    }
}

TEST(MidiWriter, WhatEachCommandKeepsAndLeavesOut) {
    const struct {
        const char *event; // delta time, status, operands
        std::string bytes; // empty: left out
    } cases[] = {
        {"00 80 3C 40", Hex("00 80 3C 40")},
        {"01 9F 7F 01", Hex("01 9F 7F 01")},
        {"00 9F 3C 00", Hex("00 9F 3C 00")}, // a note on of velocity 0, as it is
        {"00 A5 3C 7F", Hex("00 A5 3C 7F")},
        {"00 B3 07 64", Hex("00 B3 07 64")},
        {"00 C9 05", Hex("00 C9 05")},
        {"00 D1 7F", Hex("00 D1 7F")},
        {"00 EE 00 40", Hex("00 EE 00 40")},
        {"00 E0 7F 7F", Hex("00 E0 7F 7F")},
        // The wheel as the listing reads it, an OR: 80 01 is 128, FF 00 is 255.
        {"00 E0 80 01", Hex("00 E0 00 01")},
        {"00 E0 FF 00", Hex("00 E0 7F 01")},
        {"00 FC", Hex("00") + kMarker},
        {"00 90 C8 40", ""},
        {"00 90 3C 80", ""},
        {"00 8F 82 00", ""},
        {"00 A6 30 88", ""},
        {"00 B2 07 81", ""},
        {"00 C3 85", ""},
        {"00 D5 90", ""},
        {"00 E4 00 80", ""}, // 16384: more than two 7-bit bytes hold
    };
    for (const auto &c : cases) {
        KeptOutput out;
        MidiTrack track;
        PutEvent(out, track, Make(c.event));
        EXPECT_EQ(Written(out), c.bytes) << c.event;
        EXPECT_EQ(track.left, c.bytes.empty() ? 1U : 0U) << c.event;
    }
}

TEST(MidiWriter, TimeOfEventsLeftOutPassesOn) {
    KeptOutput out;
    MidiTrack track;
    PutEvent(out, track, Make("05 90 3C 40"));
    PutEvent(out, track, Make("07 90 C8 40"));
    PutEvent(out, track, Make("09 C0 85"));
    PutEvent(out, track, Make("0B 80 3C 40"));
    PutEvent(out, track, Make("0D C0 90"));
    PutEnd(out, track);
    EXPECT_EQ(Written(out), Hex("05 90 3C 40 1B 80 3C 40 0D FF 2F 00"));
    EXPECT_EQ(track.left, 3U);
}

TEST(MidiWriter, EventsAcrossManyBufferFills) {
    // Every event whole, wherever the buffer fills: 5000 markers of 20 bytes
    // and 5000 notes of 4, one after the other.
    KeptOutput out;
    MidiTrack track;
    std::string want;
    for (int i = 0; i < 5000; ++i) {
        PutEvent(out, track, Make("01 FC"));
        PutEvent(out, track, Make("02 91 3C 40"));
        want += Hex("01") + kMarker + Hex("02 91 3C 40");
    }
    EXPECT_TRUE(SameBytes(Written(out), want));
}

TEST(MidiWriter, HeaderMakesATickLastOneRateth) {
    const struct {
        unsigned rate;
        const char *division;
        const char *tempo; // microseconds a quarter note
    } cases[] = {
        {60, "00 1E", "07 A1 20"},   // 30 ticks to 500,000 microseconds
        {1000, "01 F4", "07 A1 20"}, // 500
        {25, "00 19", "0F 42 40"},   // 25 ticks to 1,000,000 microseconds
        {1, "00 01", "0F 42 40"},
    };
    for (const auto &c : cases) {
        KeptOutput out;
        PutHeader(out, c.rate, 0x01020304);
        EXPECT_EQ(Written(out), Hex(std::string("4D546864 00000006 0000 0001") + c.division +
                                    "4D54726B 0102030B 00 FF 51 03" + c.tempo))
            << c.rate;
        EXPECT_EQ(out.count, kHeaderSize);
    }
}

} // namespace
