// The event decoder: walks the event stream from the end of the header block
// to the end of the file and prints one line per event.
#include "qmarch.h"

#include <array>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <string_view>

using namespace std::literals;

namespace {

// The identifier (2 bytes) and the header block (33 bytes) come first.
const std::int64_t kEventsOffset = 35;
const char kUnexpectedEnd[] = "Error: Unexpected end of file\n";
const auto kOnChannel = " on channel "sv;

char *Put(char *out, std::string_view text) {
    std::memcpy(out, text.data(), text.size());
    return out + text.size();
}

// The decimal texts of 0 to 255, padded to four bytes so that each is copied
// whole; the last byte holds the length.
using DecimalTable = std::array<std::array<char, 4>, 256>;

constexpr DecimalTable MakeDecimals() {
    DecimalTable table{};
    for (unsigned n = 0; n < 256; ++n) {
        unsigned length = n < 10 ? 1 : n < 100 ? 2 : 3;
        for (unsigned i = length, rest = n; i-- > 0; rest /= 10)
            table[n][i] = static_cast<char>('0' + rest % 10);
        table[n][3] = static_cast<char>(length);
    }
    return table;
}

constexpr DecimalTable kDecimals = MakeDecimals();

// Nearly every number is a byte; only the pitch wheel goes beyond, up to 32767.
char *Put(char *out, unsigned number) {
    if (number < 256) {
        std::memcpy(out, kDecimals[number].data(), 4);
        return out + kDecimals[number][3];
    }
    return std::to_chars(out, out + 5, number).ptr;
}

template <typename... Parts> char *Describe(char *out, Parts... parts) {
    ((out = Put(out, parts)), ...);
    return out;
}

unsigned char Operand(int fileh) {
    int bar = ReadChar(fileh);
    if (bar == -1)
        ErrorExit(kUnexpectedEnd);
    return static_cast<unsigned char>(bar);
}

[[noreturn]] void StatusError(const char *format, unsigned char statusbyte) {
    char command[80];
    (void)std::snprintf(command, sizeof command, format, static_cast<unsigned>(statusbyte));
    ErrorExit(command);
}

// Reads the operands that statusbyte calls for and writes the description of
// the event at command; returns the end of what it wrote.
char *DescribeCommand(char *command, int fileh, unsigned char statusbyte) {
    unsigned channel = statusbyte & 0x0FU;
    unsigned char p1 = 0;
    unsigned char p2 = 0;
    switch (statusbyte & 0xF0) {
    case 0x80:
        p1 = Operand(fileh);
        p2 = Operand(fileh);
        return Describe(command, "8x: Note Off    Stop note "sv, p1, " with "sv, p2,
                        " velocity on channel "sv, channel);
    case 0x90:
        p1 = Operand(fileh);
        p2 = Operand(fileh);
        if (p2 == 0)
            return Describe(command, "9x: Note On     Stop note (0 velocity) "sv, p1, kOnChannel,
                            channel);
        return Describe(command, "9x: Note On     Play note "sv, p1, " with velocity "sv, p2,
                        kOnChannel, channel);
    case 0xA0:
        p1 = Operand(fileh);
        p2 = Operand(fileh);
        return Describe(command, "Ax: Pressure    After-touch key pressure for pitch "sv, p1,
                        " to "sv, p2, kOnChannel, channel);
    case 0xB0:
        p1 = Operand(fileh);
        p2 = Operand(fileh);
        return Describe(command, "Bx: Control     Set control "sv, p1, " to "sv, p2, kOnChannel,
                        channel);
    case 0xC0:
        p1 = Operand(fileh);
        return Describe(command, "Cx: Program     Set program to "sv, p1, kOnChannel, channel);
    case 0xD0:
        p1 = Operand(fileh);
        return Describe(command, "Dx: Pressure    After-touch channel pressure to "sv, p1,
                        kOnChannel, channel);
    case 0xE0:
        p1 = Operand(fileh);
        p2 = Operand(fileh);
        // An OR, not a sum: an operand with bit 7 set overlaps the shifted one.
        return Describe(command, "Ex: Pitch       Set pitch wheel to "sv,
                        static_cast<unsigned>(p1 | p2 << 7), kOnChannel, channel);
    case 0xF0:
        if (statusbyte == 0xFC)
            return Put(command, "FC: End Sequence"sv);
        StatusError("Error: Unrecognized command %X\n", statusbyte);
    default:
        StatusError("Error: Invalid command %X\n", statusbyte);
    }
}

} // namespace

void DumpEvents(int fileh) {
    if (SeekFile(fileh, kEventsOffset, SEEK_SET) == -1)
        ErrorExit("Error: Unable to seek to sound events\n");
    // No status byte has been seen yet: an event that relies on running status
    // here is reported as invalid command 0.
    unsigned char statusbyte = 0;
    int eventtime;
    while ((eventtime = ReadChar(fileh)) != -1) {
        int bar = ReadChar(fileh);
        if (bar == -1)
            ErrorExit(kUnexpectedEnd);
        auto foo = static_cast<unsigned char>(bar);
        if (foo & 0x80)
            statusbyte = foo;
        else
            SeekFile(fileh, -1, SEEK_CUR);
        // The longest line is 12 + 3 + 4 + 75 + 1 characters, within kLineMax.
        char *line = LineSpace();
        char *command =
            Describe(line, "Delta time: "sv, static_cast<unsigned>(eventtime), "    "sv);
        char *end = DescribeCommand(command, fileh, statusbyte);
        *end++ = '\n';
        LineDone(end);
    }
    if (statusbyte != 0xFC)
        ErrorExit(kUnexpectedEnd);
}
