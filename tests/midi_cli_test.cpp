// qmarch-midi end to end: its command line, the exact bytes of the MIDI files
// it writes, what it says on standard error, and its exit status, on real
// files.
#include "harness.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// A note played, then stopped by a note on of velocity 0 with running status,
// then the end: its MIDI file at a division and a tempo.
const std::string kSong = SoundFile(Hex("00 90 3C 40 0A 3C 00 05 FC"));
std::string SongMidi(const char *division = "00 1E", const char *tempo = "07 A1 20") {
    return Hex(std::string("4D546864 00000006 0000 0001") + division + "4D54726B 00000027" +
               "00 FF 51 03" + tempo + "00 90 3C 40 0A 90 3C 00 05 FF 06 10") +
           "FC: End Sequence" + Hex("00 FF 2F 00");
}
// A note, then a status byte F8 at offset 44: the MIDI file of the note.
const std::string kDamaged = SoundFile(Hex("00 90 3C 40 10 80 3C 40 00 F8"));
const std::string kDamagedMidi =
    Hex("4D546864 00000006 0000 0001 001E 4D54726B 00000013 00 FF 51 03 07 A1 20"
        "00 90 3C 40 10 80 3C 40 00 FF 2F 00");
// A note of 200 and a program of 133, which no MIDI file holds; a note of 60,
// still on at the end, where it is released.
const std::string kHigh = SoundFile(Hex("00 90 C8 40 01 C0 85 02 90 3C 40 00 FC"));
const std::string kHighMidi =
    Hex("4D546864 00000006 0000 0001 001E 4D54726B 00000027 00 FF 51 03 07 A1 20"
        "03 90 3C 40 00 FF 06 10") +
    "FC: End Sequence" + Hex("00 80 3C 40 00 FF 2F 00");

const char kTry[] = "Usage: qmarch-midi [-r N] [-l N] [-c LIST] [-f] SONG...\n"
                    "       qmarch-midi [-r N] [-l N] [-c LIST] [-f] -o OUT SONG\n"
                    "Try 'qmarch-midi --help' for more.\n";
// A note on channel 0 and one on channel 1, each ended, then the end: the
// MIDI file of channel 1 alone, whose events take the time of those left out.
const char kTwoChannels[] =
    "{ head -c 35 song.snd && printf '\\0\\220<@\\5\\221@@\\n\\200<\\0\\0\\201@\\0\\0\\374'; } "
    ">two.snd && ";
const std::string kChannel1Midi =
    Hex("4D546864 00000006 0000 0001 001E 4D54726B 00000027 00 FF 51 03 07 A1 20"
        "05 91 40 40 0A 81 40 00 00 FF 06 10") +
    "FC: End Sequence" + Hex("00 FF 2F 00");
std::string BadChannels(const std::string &list, const std::string &why) {
    return "qmarch-midi: invalid channel list '" + list + "': " + why + "\n" + kTry;
}
// A note on channel 9 and one on channel 1, each ended, then the end: the
// channel is all four bits of the status byte's low nibble.
const char kNineAndOne[] =
    "{ head -c 35 song.snd && printf '\\0\\231<@\\0\\221@@\\n\\211<\\0\\0\\201@\\0\\0\\374'; } "
    ">nine.snd && ";
std::string NoteMidi(const std::string &on, const std::string &off) {
    return Hex("4D546864 00000006 0000 0001 001E 4D54726B 00000027 00 FF 51 03 07 A1 20 00" + on +
               "0A" + off + "00 FF 06 10") +
           "FC: End Sequence" + Hex("00 FF 2F 00");
}
std::string BadRate(const std::string &rate) {
    return "qmarch-midi: invalid rate '" + rate +
           "': a whole number of ticks per second from 1 to 1000\n" + kTry;
}
std::string BadLoops(const std::string &loops) {
    return "qmarch-midi: invalid loop count '" + loops +
           "': a whole number of passes from 1 to 99\n" + kTry;
}
// The song played twice: its first pass marked as the loop, the second
// timed from the last event of the first, the FC.
const std::string kSongTwice =
    Hex("4D546864 00000006 0000 0001 001E 4D54726B 0000005B 00 FF 51 03 07 A1 20 00 FF 06 09") +
    "loopStart" + Hex("00 90 3C 40 0A 90 3C 00 05 FF 06 10") + "FC: End Sequence" +
    Hex("00 FF 06 07") + "loopEnd" + Hex("00 90 3C 40 0A 90 3C 00 05 FF 06 10") +
    "FC: End Sequence" + Hex("00 FF 2F 00");
// A note on channel 0, held down by the pedal, and one on channel 1, neither
// ended: each released where the song ends, the pedal first.
const char kHeld[] =
    "{ head -c 35 song.snd && printf '\\0\\220<@\\0\\260@\\177\\n\\221@@\\0\\374'; } "
    ">held.snd && ";
const std::string kHeldMidi =
    Hex("4D546864 00000006 0000 0001 001E 4D54726B 00000037 00 FF 51 03 07 A1 20"
        "00 90 3C 40 00 B0 40 7F 0A 91 40 40 00 FF 06 10") +
    "FC: End Sequence" + Hex("00 B0 40 00 00 80 3C 40 00 81 40 40 00 FF 2F 00");
std::string NeedsAValue(const std::string &option) {
    return "qmarch-midi: option '" + option + "' needs a value\n" + kTry;
}
const char kIncomplete[] = ": the MIDI file is incomplete, with only the events before it\n";

// A run in a fresh folder that holds song.snd, damaged.snd, high.snd and
// notsong.txt; the script ends with what it shows of the files.
struct Case {
    const char *name;
    std::string script;
    std::string out;
    std::string err;
    int status;
};

const std::vector<Case> &Cases() {
    static const std::vector<Case> cases = {
        // Where the MIDI file goes.
        {"BesideTheSong", "$M song.snd && cat song.snd.mid", SongMidi(), "", 0},
        {"StandardOutput", "$M -o - song.snd", SongMidi(), "", 0},
        {"IntoAnotherName", "$M -o out.mid song.snd && cat out.mid && ls",
         SongMidi() + "damaged.snd\nhigh.snd\nnotsong.txt\nout.mid\nsong.snd\n", "", 0},
        // The rate, odd and even, and the ways of saying options.
        {"RateOdd", "$M -r 25 -o - song.snd", SongMidi("00 19", "0F 42 40"), "", 0},
        {"RateAfterTheSong", "$M song.snd -o - --rate 1000", SongMidi("01 F4"), "", 0},
        {"RateGlued", "$M -r1 -o- song.snd", SongMidi("00 01", "0F 42 40"), "", 0},
        {"LongOptionsWithValues", "$M --rate=2 --output=- song.snd", SongMidi("00 01"), "", 0},
        {"ShortOptionsTogether", "echo old >song.snd.mid && $M -fr 30 song.snd && cat song.snd.mid",
         SongMidi("00 0F"), "", 0},
        {"DoubleDashEndsOptions", "cp song.snd ./-r && $M -o - -- -r", SongMidi(), "", 0},
        // Loops: the passes one after another, the first marked; what still
        // sounds at the end of the last released there, and only there.
        {"LoopsTwo", "$M -l 2 -o - song.snd", kSongTwice, "", 0},
        {"LoopsLong", "$M --loops=2 -o loops.mid song.snd && cat loops.mid", kSongTwice, "", 0},
        {"LoopsOneIsTheSong", "$M --loops 1 -o - song.snd", SongMidi(), "", 0},
        {"HeldNotesReleasedAtTheEnd", std::string(kHeld) + "$M -o - held.snd", kHeldMidi, "", 0},
        {"HeldAcrossTheLoop",
         std::string(kHeld) + "$M -l 3 -o - held.snd | od -An -tx1 | grep -c '80 3c 40'", "1\n", "",
         0},
        {"LoopsZero", "$M -l 0 song.snd", "", BadLoops("0"), 2},
        {"Loops100", "$M --loops=100 song.snd", "", BadLoops("100"), 2},
        {"LoopsNotANumber", "$M -l two song.snd", "", BadLoops("two"), 2},
        {"LoopsEmpty", "$M --loops= song.snd", "", BadLoops(""), 2},
        {"LoopsMissing", "$M song.snd --loops", "", NeedsAValue("--loops"), 2},
        // Chosen channels: the others' events go, their time passing on to the
        // next kept; an event of a channel not kept is none left out.
        {"OneChannel", std::string(kTwoChannels) + "$M -c 1 -o - two.snd", kChannel1Midi, "", 0},
        {"ChannelsAsARangeAndAList",
         std::string(kTwoChannels) + "$M --channels=1,3-15 -o - two.snd", kChannel1Midi, "", 0},
        {"EveryChannelOfTheSong",
         std::string(kTwoChannels) +
             "$M -c0-1 -o - two.snd >a.mid && $M -o - two.snd | cmp - a.mid "
             "&& echo same",
         "same\n", "", 0},
        {"ChannelNine", std::string(kNineAndOne) + "$M -c 9 -o - nine.snd",
         NoteMidi("99 3C 40", "89 3C 00"), "", 0},
        {"ChannelOneBesideNine", std::string(kNineAndOne) + "$M -c 1 -o - nine.snd",
         NoteMidi("91 40 40", "81 40 00"), "", 0},
        {"ChannelsLeaveOutNothing", "$M -c 1 -o - high.snd",
         Hex("4D546864 00000006 0000 0001 001E 4D54726B 0000001F 00 FF 51 03 07 A1 20"
             "03 FF 06 10") +
             "FC: End Sequence" + Hex("00 FF 2F 00"),
         "", 0},
        // Several songs: each gets its file, and one bad one stops none.
        {"SeveralSongsOneBad", "$M song.snd notsong.txt damaged.snd high.snd; echo $?; ls",
         "1\ndamaged.snd\ndamaged.snd.mid\nhigh.snd\nhigh.snd.mid\nnotsong.txt\nsong.snd\n"
         "song.snd.mid\n",
         "qmarch-midi: notsong.txt: Unrecognized file format\n"
         "qmarch-midi: damaged.snd: Unrecognized command F8 at offset 44" +
             std::string(kIncomplete) +
             "qmarch-midi: high.snd: 2 events with a value of 128 or more, which no MIDI "
             "instrument can play, left out of the MIDI file\n",
         0},
        // What is there already.
        {"ExistingWithoutForce", "echo old >song.snd.mid && $M song.snd; cat song.snd.mid", "old\n",
         "qmarch-midi: song.snd: song.snd.mid is there already: not replaced without -f\n", 0},
        {"ExistingOutWithoutForce", "echo old >out.mid && $M -o out.mid song.snd; cat out.mid",
         "old\n", "qmarch-midi: song.snd: out.mid is there already: not replaced without -f\n", 0},
        // Refused before the song is read, whatever it turns out to be.
        {"ExistingRefusedBeforeReading",
         "echo old >notsong.txt.mid && $M notsong.txt; echo $?; cat notsong.txt.mid", "1\nold\n",
         "qmarch-midi: notsong.txt: notsong.txt.mid is there already: not replaced without -f\n",
         0},
        {"ExistingWithForce", "echo old >song.snd.mid && $M -f song.snd && cat song.snd.mid",
         SongMidi(), "", 0},
        // A link that leads nowhere is a file that is there.
        {"DanglingLinkIsThere", "ln -s nowhere notsong.txt.mid && $M notsong.txt; echo $?", "1\n",
         "qmarch-midi: notsong.txt: notsong.txt.mid is there already: not replaced without -f\n",
         0},
        // The temporary file of a run beside this one, or one that was
        // stopped, is left as it was: the file is made under another name.
        {"TemporaryOfAnotherRunLeftAsItWas",
         "head -c 100 /dev/zero >song.snd.mid.tmp && $M song.snd && cat song.snd.mid && "
         "wc -c <song.snd.mid.tmp && tr -d '\\0' <song.snd.mid.tmp | wc -c",
         SongMidi() + "100\n0\n", "", 0},
        {"SameSongTwice", "$M song.snd song.snd; echo $?", "1\n",
         "qmarch-midi: song.snd: song.snd.mid is there already: not replaced without -f\n", 0},
        // The input is never an output.
        {"OutputIsTheInput", "$M -f -o song.snd song.snd; cat song.snd", kSong,
         "qmarch-midi: song.snd: input file is output file\n", 0},
        // A link is written through: it stays, and what it names is replaced.
        {"ThroughALink",
         "echo old >other.mid && ln -s other.mid link.mid && $M -f -o link.mid song.snd && "
         "test -L link.mid && cat other.mid",
         SongMidi(), "", 0},
        {"OutputLinksToTheInput",
         "ln -s song.snd link.mid && $M -f -o link.mid song.snd; cat song.snd", kSong,
         "qmarch-midi: song.snd: input file is output file\n", 0},
        {"StandardOutputIsTheInput", "$M -o - song.snd >>song.snd; cat song.snd", kSong,
         "qmarch-midi: song.snd: input file is output file\n", 0},
        // Damaged songs, and files that are not songs.
        {"DamagedGivesTheEventsBefore", "$M damaged.snd; echo $?; cat damaged.snd.mid",
         "1\n" + kDamagedMidi,
         "qmarch-midi: damaged.snd: Unrecognized command F8 at offset 44" +
             std::string(kIncomplete),
         0},
        {"LeftOutIsCounted", "$M -o - high.snd", kHighMidi,
         "qmarch-midi: high.snd: 2 events with a value of 128 or more, which no MIDI instrument "
         "can play, left out of the MIDI file\n",
         1},
        {"NotASong", "$M notsong.txt; ls", "damaged.snd\nhigh.snd\nnotsong.txt\nsong.snd\n",
         "qmarch-midi: notsong.txt: Unrecognized file format\n", 0},
        {"NoEventBeforeTheFault",
         "printf '\\204\\0' >bad.snd && head -c 33 /dev/zero >>bad.snd && "
         "printf '\\0\\370' >>bad.snd && $M bad.snd; ls bad*",
         "bad.snd\n",
         "qmarch-midi: bad.snd: Unrecognized command F8 at offset 36: no MIDI file, as no event "
         "comes before it\n",
         0},
        {"CutShortAndNoStatus",
         "{ head -c 37 song.snd && printf '\\3'; } >cut.snd && "
         "{ head -c 35 song.snd && printf '\\0\\74\\100\\0\\374'; } >nostatus.snd && "
         "$M cut.snd nostatus.snd",
         "",
         "qmarch-midi: cut.snd: Unexpected end of file at offset 38: no MIDI file, as no event "
         "comes before it\n"
         "qmarch-midi: nostatus.snd: Invalid command 0 at offset 36: no MIDI file, as no event "
         "comes before it\n",
         1},
        // Three bytes left after the first event, too few to read straight
        // from the buffer: the fault lies at the file's end.
        {"EndsThreeBytesAfterAnEvent",
         "{ head -c 35 song.snd && printf '\\0\\300\\5\\0\\220<'; } >near.snd && $M -o - near.snd",
         Hex("4D546864 00000006 0000 0001 001E 4D54726B 0000000E 00 FF 51 03 07 A1 20"
             "00 C0 05 00 FF 2F 00"),
         "qmarch-midi: near.snd: Unexpected end of file at offset 41" + std::string(kIncomplete),
         1},
        // A program change after a control change left out for its value of
        // 129: its own operand is all that counts.
        {"OneOperandAfterAnEventLeftOut",
         "{ head -c 35 song.snd && printf '\\0\\260\\7\\201\\0\\300\\5\\0\\374'; } >stale.snd && "
         "$M -o - stale.snd",
         Hex("4D546864 00000006 0000 0001 001E 4D54726B 00000022 00 FF 51 03 07 A1 20"
             "00 C0 05 00 FF 06 10") +
             "FC: End Sequence" + Hex("00 FF 2F 00"),
         "qmarch-midi: stale.snd: 1 event with a value of 128 or more, which no MIDI instrument "
         "can play, left out of the MIDI file\n",
         1},
        {"CannotOpen", "mkdir dir.snd && $M missing.snd dir.snd", "",
         "qmarch-midi: missing.snd: Unable to open file for input (No such file or directory)\n"
         "qmarch-midi: dir.snd: Unable to open file for input (Is a directory)\n",
         1},
        {"PipeCannotSeek", "cat song.snd | $M -o - /dev/stdin", "",
         "qmarch-midi: /dev/stdin: Unable to seek to sound events\n", 1},
        {"WriteErrorOnStandardOutput", "$M -o - song.snd >/dev/full", "",
         "qmarch-midi: write error: No space left on device\n", 1},
        // A device or a pipe is written as it is, never replaced.
        {"IntoDevices",
         "$M -o /dev/null song.snd && $M -o /dev/full song.snd; ls -l /dev/null | cut -c1", "c\n",
         "qmarch-midi: song.snd: cannot write /dev/full: No space left on device\n", 0},
        {"IntoANamedPipe",
         "mkfifo pipe && { cat pipe >got & } && $M -o pipe song.snd && wait && cat got", SongMidi(),
         "", 0},
        // A wrong command line.
        {"NoSong", "$M -f", "", std::string("qmarch-midi: no SONG given\n") + kTry, 2},
        {"RateZero", "$M -r 0 song.snd", "", BadRate("0"), 2},
        {"Rate1001", "$M --rate=1001 song.snd", "", BadRate("1001"), 2},
        {"RateTooLongToParse", "$M -r 99999999999999999999 song.snd", "",
         BadRate("99999999999999999999"), 2},
        {"RateNotANumber", "$M -r x song.snd", "", BadRate("x"), 2},
        // Four digits at most, each a digit: no conversion then overflows.
        {"RateOfFiveDigits", "$M -r 00060 -o - song.snd", "", BadRate("00060"), 2},
        {"RateWithALetter", "$M -r 6x -o - song.snd", "", BadRate("6x"), 2},
        {"RateMissing", "$M song.snd -r", "", NeedsAValue("-r"), 2},
        {"ChannelsEmpty", "$M -c '' song.snd", "", BadChannels("", "a channel is missing"), 2},
        {"ChannelsEmptyItem", "$M --channels=1,,2 song.snd", "",
         BadChannels("1,,2", "a channel is missing"), 2},
        {"ChannelTooHigh", "$M -c 0,16 song.snd", "",
         BadChannels("0,16", "'16' is not a channel, 0 to 15"), 2},
        {"ChannelNotANumber", "$M -c x song.snd", "",
         BadChannels("x", "'x' is not a channel, 0 to 15"), 2},
        {"ChannelOfThreeDigits", "$M -c 007 song.snd", "",
         BadChannels("007", "'007' is not a channel, 0 to 15"), 2},
        {"ChannelTooLongToParse", "$M -c 99999999999 song.snd", "",
         BadChannels("99999999999", "'99999999999' is not a channel, 0 to 15"), 2},
        {"ChannelListEndsInAComma", "$M -c 0, song.snd", "",
         BadChannels("0,", "a channel is missing"), 2},
        {"ChannelRangeBackwards", "$M -c 4-2 song.snd", "",
         BadChannels("4-2", "the range 4-2 runs backwards"), 2},
        {"ChannelsMissing", "$M song.snd -c", "", NeedsAValue("-c"), 2},
        {"RateMissingLong", "$M song.snd --rate", "", NeedsAValue("--rate"), 2},
        {"OutputMissingLong", "$M song.snd --output", "", NeedsAValue("--output"), 2},
        {"ChannelsMissingLong", "$M song.snd --channels", "", NeedsAValue("--channels"), 2},
        {"UnknownOption", "$M -x song.snd", "",
         std::string("qmarch-midi: unknown option '-x'\n") + kTry, 2},
        {"UnknownLongOption", "$M --forc song.snd", "",
         std::string("qmarch-midi: unknown option '--forc'\n") + kTry, 2},
        {"ValueOnAFlag", "$M --force=yes song.snd", "",
         std::string("qmarch-midi: option '--force' takes no value\n") + kTry, 2},
        {"OutputOfTwoSongs", "$M -o out.mid song.snd high.snd; ls out.mid", "",
         std::string("qmarch-midi: -o writes the MIDI file of one SONG, not 2\n") + kTry +
             "ls: cannot access 'out.mid': No such file or directory\n",
         2},
        {"Version", "$M --version", "qmarch-midi 0.01\n", "", 0},
    };
    return cases;
}

void PrintTo(const Case &c, std::ostream *os) {
    *os << c.name;
}

class MidiCommandLine : public testing::TestWithParam<Case> {};

TEST_P(MidiCommandLine, WritesAndSaysExactly) {
    const Case &c = GetParam();
    RunShell("rm -rf run && mkdir run");
    WriteScratch("run/song.snd", kSong);
    WriteScratch("run/damaged.snd", kDamaged);
    WriteScratch("run/high.snd", kHigh);
    WriteScratch("run/notsong.txt", "not a song\n");
    std::string script = std::string("cd run && M=\"$QMARCH_MIDI\" && ") + c.script;
    // A case whose script goes on after the program shows its status itself.
    EXPECT_TRUE(Gives(RunShell(script), c.out, c.status, c.err));
}

INSTANTIATE_TEST_SUITE_P(Cases, MidiCommandLine, testing::ValuesIn(Cases()),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(MidiExample, MatchesItsMidiFile) {
    EXPECT_TRUE(Gives(RunShell("\"$QMARCH_MIDI\" -o - '" EXAMPLES_DIR "/tune.snd'"),
                      ReadWhole(EXAMPLES_DIR "/tune.mid"), 0));
}

TEST(MidiCommandLineHelp, SaysEveryOption) {
    Result help = RunShell("\"$QMARCH_MIDI\" --help");
    EXPECT_EQ(help.status, 0);
    EXPECT_EQ(help.err, "");
    for (const char *option :
         {"-r, --rate N", "-l, --loops N", "-c, --channels LIST", "-f, --force", "-o, --output OUT",
          "--help", "--version", "SONG.mid"})
        EXPECT_NE(help.out.find(option), std::string::npos) << option;
}

TEST(MidiFiles, ReadOnlyFolderLeavesNothingBehind) {
    // Root may write into any folder that is not on a read-only file system,
    // so root gets a tmpfs mounted read-only.
    WriteScratch("rosong.snd", kSong);
    Result made = RunShell("rm -rf ro && mkdir ro && cp rosong.snd ro/song.snd && chmod 555 ro && "
                           "if touch ro/probe 2>/dev/null; then rm ro/probe && chmod 755 ro && "
                           "mount -t tmpfs qmarch-ro ro && { cp rosong.snd ro/song.snd && "
                           "mount -o remount,ro ro || { umount ro; false; }; }; fi");
    if (made.status != 0)
        GTEST_SKIP() << "cannot make a read-only folder here: " << made.err;
    Result run = RunShell("\"$QMARCH_MIDI\" ro/song.snd; echo $?; ls ro");
    RunShell("umount ro 2>/dev/null; chmod 755 ro; rm -rf ro");
    EXPECT_EQ(run.out, "1\nsong.snd\n");
    EXPECT_TRUE(run.err == "qmarch-midi: ro/song.snd: cannot write ro/song.snd.mid: Permission "
                           "denied\n" ||
                run.err == "qmarch-midi: ro/song.snd: cannot write ro/song.snd.mid: Read-only "
                           "file system\n")
        << run.err;
}

TEST(MidiFiles, NothingLeftBehindByWhatHappensMidRun) {
    // Each write is held for two seconds, while the script waits for the
    // temporary file and then acts: it makes song.snd.mid, which must be
    // kept, or stops the program, which must take its temporary file along.
    SKIP_UNDER_EMULATION("strace would trace the emulator, not the program");
    if (RunShell("strace -o /dev/null true").status != 0)
        GTEST_SKIP() << "strace is missing or cannot trace here";
    const std::string slowed = "cd slow && rm -f song.snd.mid* && "
                               "ASAN_OPTIONS=detect_leaks=0 strace -qq -o /dev/null -e trace=write "
                               "-e inject=write:delay_enter=2s \"$QMARCH_MIDI\" song.snd & "
                               "for i in $(seq 200); do [ -e slow/song.snd.mid.tmp ] && break; "
                               "sleep 0.05; done; ";
    RunShell("mkdir -p slow");
    WriteScratch("slow/song.snd", kSong);
    EXPECT_TRUE(Gives(RunShell(slowed + "echo new >slow/song.snd.mid; wait $!; echo $?; "
                                        "ls slow; cat slow/song.snd.mid"),
                      "1\nsong.snd\nsong.snd.mid\nnew\n", 0,
                      "qmarch-midi: song.snd: song.snd.mid is there already: not replaced "
                      "without -f\n"));
    EXPECT_TRUE(Gives(RunShell(slowed + "kill -TERM $(cat /proc/$!/task/$!/children); { wait $!; } "
                                        "2>/dev/null; echo $?; ls slow"),
                      "143\nsong.snd\n", 0));
}

TEST(MidiFiles, ReaderThatWentAwayIsNoNews) {
    // Where SIGPIPE is ignored, the write fails with EPIPE instead: the run
    // fails, saying nothing, as the listing does.
    std::string events;
    for (int i = 0; i < 1000000; ++i)
        events += Hex("00 90 3C 40");
    WriteScratch("long.snd", SoundFile(events + Hex("00 FC")));
    EXPECT_TRUE(
        Gives(RunShell("trap '' PIPE; { \"$QMARCH_MIDI\" -o - long.snd; echo $? >status; } | "
                       "head -c 4 >/dev/null; cat status"),
              "1\n", 0));
}

TEST(MidiFiles, HangUpIgnoredAtTheStartStaysIgnored) {
    // As under nohup: a hang-up while the program waits for a named pipe's
    // reader leaves it waiting, and the file arrives whole. The hang-up comes
    // once the program has set its own handlers (SIGTERM caught), which the
    // emulator's own handlers would hide.
    SKIP_UNDER_EMULATION("the emulator catches every signal itself");
    WriteScratch("hup.snd", kSong);
    EXPECT_TRUE(
        Gives(RunShell("rm -f hup.fifo && mkfifo hup.fifo && "
                       "{ sh -c \"trap '' HUP; exec \\\"\\$0\\\" -o hup.fifo hup.snd\" "
                       "\"$QMARCH_MIDI\" & } && "
                       "pid=$! && for i in $(seq 1000); do "
                       "caught=$(sed -n 's/^SigCgt:[[:space:]]*//p' /proc/$pid/status); "
                       "[ $(( 0x${caught:-0} >> 14 & 1 )) = 1 ] && break; sleep 0.01; done && "
                       "kill -HUP $pid && timeout 10 cat hup.fifo; wait $pid; echo $?"),
              SongMidi() + "0\n", 0));
}

TEST(MidiFiles, ReadErrorKeepsTheEventsBefore) {
    // strace fails the third read of 65536 bytes: the identifier's is the
    // first, the first 64 KiB of events from offset 35 the second. A file
    // of its own is written as the song is read; standard output only once
    // the song has been read to count its track, and read again, which reads
    // well, to write the events counted.
    SKIP_UNDER_EMULATION("strace would trace the emulator, not the program");
    if (RunShell("strace -o /dev/null true").status != 0)
        GTEST_SKIP() << "strace is missing or cannot trace here";
    std::string events;
    for (int i = 0; i < 65536; ++i)
        events += Hex("00 FC");
    WriteScratch("twice.snd", SoundFile(events));
    const std::string traced = "ASAN_OPTIONS=detect_leaks=0 strace -qq -o reads.log -e trace=read ";
    std::string when = ThirdSongRead("\"$QMARCH_MIDI\" -o /dev/null twice.snd");
    ASSERT_FALSE(when.empty()) << "no third read of the song";
    // The first 65536 bytes of events hold 32768 ends, of 20 bytes each.
    const std::string size = std::to_string(29 + 32768 * 20 + 4) + "\n";
    for (const char *run : {"-f twice.snd; echo $?; wc -c <twice.snd.mid",
                            "-o - twice.snd >out.mid; echo $?; wc -c <out.mid"})
        EXPECT_TRUE(Gives(
            RunShell(traced + "-e inject=read:error=EIO:when=" + when + " \"$QMARCH_MIDI\" " + run),
            "1\n" + size, 0,
            "qmarch-midi: twice.snd: Unable to read sound events at offset 65571 "
            "(Input/output error): the MIDI file is incomplete, with only the "
            "events before it\n"))
            << run;
}

} // namespace
