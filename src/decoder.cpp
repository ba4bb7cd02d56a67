// The event decoder's report: walks the event stream from the end of the
// header block to the end of the file and prints one line per event. Reading
// an event (ReadEvent, which qmarch-midi shares) is where the stream can turn
// out to be broken; describing one only turns its bytes into text.
#include "qmarch.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstring>
#include <string_view>

using namespace std::literals;

namespace {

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
constexpr Texts<1> kEndSequence = {kEndSequenceWords};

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

// A line measured instead of written, for a listing's size without its text:
// each text and number adds the bytes it would take.
struct Measure {
    std::size_t size;
};

Measure Put(Measure out, std::string_view text) {
    return {out.size + text.size()};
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

Measure Put(Measure out, unsigned char number) {
    return {out.size + static_cast<std::size_t>(kDecimals[number][3])};
}

Measure Put(Measure out, unsigned number) {
    std::size_t digits = 1;
    for (; number >= 10; number /= 10)
        ++digits;
    return {out.size + digits};
}

// Every row is written (or measured) through here, so every row is checked
// against the room LineSpace gives. Its texts are a template argument, so that
// every copy of a text has a length known at compile time and needs no call.
template <const auto &row, typename Out, typename... Numbers>
Out Describe(Out out, Numbers... numbers) {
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

// The listing line of an event, its newline included, at line: written where
// line is the room for it, measured where it is a Measure.
template <typename Out> Out DescribeLine(Out line, const Event &event) {
    Out command = Put(Put(Put(line, kDeltaTime), event.eventtime), kGap);
    auto channel = static_cast<unsigned char>(event.statusbyte & 0x0F);
    unsigned char p1 = event.p1;
    unsigned char p2 = event.p2;
    Out end{};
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
        end = Describe<kPitchWheel>(command, PitchWheel(event), channel);
        break;
    default: // only FC gets past ReadEvent
        end = Describe<kEndSequence>(command);
        break;
    }
    return Put(end, "\n"sv);
}

} // namespace

char *DescribeEvent(char *line, const Event &event) {
    return DescribeLine(line, event);
}

std::size_t MeasureEvent(const Event &event) {
    return DescribeLine(Measure{0}, event).size;
}

std::uint64_t ListingMostBytes(std::uint64_t events) {
    // Each command's widest line: its numbers all of three digits, or the
    // pitch wheel's five, on channel 15, after the widest delta time; a note
    // on of velocity 0 is a row of its own.
    std::size_t widest = 0;
    for (unsigned command = 0x8F; command <= 0xEF; command += 0x10)
        for (unsigned char second : {0, 255})
            widest = std::max(
                widest, MeasureEvent(Event{255, static_cast<unsigned char>(command), 255, second}));
    widest = std::max(widest, MeasureEvent(Event{255, 0xFC, 0, 0}));
    return events * widest + sizeof FaultLine{}.text;
}

void DumpEvents(InputFile &infile) {
    if (!SeekFile(infile, kEventsOffset))
        FaultExit(kCannotSeek);
    // No status byte has been seen yet: an event that relies on running status
    // here is reported as invalid command 0.
    Event event{};
    Found found = ReadEvents(infile, event, [](const Event &read) {
        LineDone(DescribeEvent(LineSpace(), read));
        return true;
    });
    if (found != kEnd)
        FaultExit(found, event.statusbyte);
}
