// The event decoder: walks the event stream from the end of the header block
// to the end of the file and prints one line per event. Reading an event is
// where the stream can turn out to be broken; describing one only turns its
// bytes into text.
#include "qmarch.h"

#include <array>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <string_view>

using namespace std::literals;

namespace {

const char kUnexpectedEnd[] = "Error: Unexpected end of file\n";

// One event, as read from the stream. statusbyte is the status in force, which
// a following event without a status byte of its own reuses (running status).
struct Event {
    unsigned char eventtime;
    unsigned char statusbyte;
    unsigned char p1;
    unsigned char p2;
};

// A byte inside an event, where the file must not end.
unsigned char EventByte(InputFile &infile) {
    int byte = ReadChar(infile);
    if (byte == -1)
        ErrorExit(kUnexpectedEnd);
    return static_cast<unsigned char>(byte);
}

[[noreturn]] void StatusError(const char *format, unsigned char statusbyte) {
    char command[80];
    (void)std::snprintf(command, sizeof command, format, static_cast<unsigned>(statusbyte));
    ErrorExit(command);
}

// Reads the next event into event, whose statusbyte holds the status of the
// event before. Returns false at the end of the file where an event would
// start; any other fault in the stream stops the program here.
bool ReadEvent(InputFile &infile, Event &event) {
    int eventtime = ReadChar(infile);
    if (eventtime == -1)
        return false;
    event.eventtime = static_cast<unsigned char>(eventtime);
    unsigned char next = EventByte(infile);
    if (next & 0x80)
        event.statusbyte = next;
    else
        UnreadChar(infile);
    switch (event.statusbyte & 0xF0) {
    case 0x80:
    case 0x90:
    case 0xA0:
    case 0xB0:
    case 0xE0:
        event.p1 = EventByte(infile);
        event.p2 = EventByte(infile);
        return true;
    case 0xC0:
    case 0xD0:
        event.p1 = EventByte(infile);
        return true;
    case 0xF0:
        if (event.statusbyte == 0xFC)
            return true;
        StatusError("Error: Unrecognized command %X\n", event.statusbyte);
    default:
        StatusError("Error: Invalid command %X\n", event.statusbyte);
    }
}

// Each line starts with the delta time and a gap; then comes the row of its
// command: a run of texts, each followed by a number, and perhaps one text
// more at the end.
template <std::size_t N> using Texts = std::array<std::string_view, N>;

constexpr auto kDeltaTime = "Delta time: "sv;
constexpr auto kGap = "    "sv;
constexpr Texts<3> kNoteOff = {"8x: Note Off    Stop note ", " with ", " velocity on channel "};
constexpr Texts<3> kNoteOn = {"9x: Note On     Play note ", " with velocity ", " on channel "};
constexpr Texts<2> kNoteStop = {"9x: Note On     Stop note (0 velocity) ", " on channel "};
constexpr Texts<3> kKeyPressure = {"Ax: Pressure    After-touch key pressure for pitch ", " to ",
                                   " on channel "};
constexpr Texts<3> kControl = {"Bx: Control     Set control ", " to ", " on channel "};
constexpr Texts<2> kProgram = {"Cx: Program     Set program to ", " on channel "};
constexpr Texts<2> kChannelPressure = {"Dx: Pressure    After-touch channel pressure to ",
                                       " on channel "};
constexpr Texts<2> kPitchWheel = {"Ex: Pitch       Set pitch wheel to ", " on channel "};
constexpr Texts<1> kEndSequence = {"FC: End Sequence"};

// The widest number is the pitch wheel's, 32767.
constexpr std::size_t kNumberMax = 5;

// The most a line can take with this row, its newline included.
template <std::size_t N> constexpr std::size_t LineWidth(const Texts<N> &row, std::size_t numbers) {
    std::size_t width = kDeltaTime.size() + kNumberMax + kGap.size() + numbers * kNumberMax + 1;
    for (std::string_view text : row)
        width += text.size();
    return width;
}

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
static_assert(sizeof kDecimals[0] <= kNumberMax, "a byte's text is copied into a number's room");

// Every number but the pitch wheel is a byte, written from the table.
char *Put(char *out, unsigned char number) {
    std::memcpy(out, kDecimals[number].data(), 4);
    return out + kDecimals[number][3];
}

char *Put(char *out, unsigned number) {
    return std::to_chars(out, out + kNumberMax, number).ptr;
}

// Every row is written through here, so every row is checked against the room
// LineSpace gives. Its texts are a template argument, so that every copy of a
// text has a length known at compile time and needs no call.
template <const auto &row, typename... Numbers> char *Describe(char *out, Numbers... numbers) {
    constexpr std::size_t count = sizeof...(numbers);
    static_assert(row.size() == count || row.size() == count + 1, "one number after each text");
    static_assert(LineWidth(row, count) <= kLineMax,
                  "a listing line must fit the room LineSpace gives");
    [[maybe_unused]] std::size_t i = 0;
    ((out = Put(Put(out, row[i++]), numbers)), ...);
    if constexpr (row.size() > count)
        out = Put(out, row[count]);
    return out;
}

// Writes the listing line of an event at line and returns its end.
char *DescribeEvent(char *line, const Event &event) {
    char *command = Put(Put(Put(line, kDeltaTime), event.eventtime), kGap);
    auto channel = static_cast<unsigned char>(event.statusbyte & 0x0F);
    unsigned char p1 = event.p1;
    unsigned char p2 = event.p2;
    char *end = nullptr;
    switch (event.statusbyte & 0xF0) {
    case 0x80:
        end = Describe<kNoteOff>(command, p1, p2, channel);
        break;
    case 0x90:
        end = p2 == 0 ? Describe<kNoteStop>(command, p1, channel)
                      : Describe<kNoteOn>(command, p1, p2, channel);
        break;
    case 0xA0:
        end = Describe<kKeyPressure>(command, p1, p2, channel);
        break;
    case 0xB0:
        end = Describe<kControl>(command, p1, p2, channel);
        break;
    case 0xC0:
        end = Describe<kProgram>(command, p1, channel);
        break;
    case 0xD0:
        end = Describe<kChannelPressure>(command, p1, channel);
        break;
    case 0xE0:
        // An OR, not a sum: an operand with bit 7 set overlaps the shifted one.
        end = Describe<kPitchWheel>(command, static_cast<unsigned>(p1 | p2 << 7), channel);
        break;
    default: // only FC gets past ReadEvent
        end = Describe<kEndSequence>(command);
        break;
    }
    *end++ = '\n';
    return end;
}

} // namespace

void DumpEvents(InputFile &infile) {
    if (!SeekFile(infile, kEventsOffset))
        ErrorExit("Error: Unable to seek to sound events\n");
    // No status byte has been seen yet: an event that relies on running status
    // here is reported as invalid command 0.
    Event event{};
    while (ReadEvent(infile, event))
        LineDone(DescribeEvent(LineSpace(), event));
    if (event.statusbyte != 0xFC)
        ErrorExit(kUnexpectedEnd);
}
