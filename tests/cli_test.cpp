// The program end to end: exact output and exit status on real files.
#include "harness.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fcntl.h>
#include <random>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

const char kUsage[] = "\nQuelmarch\n"
                      "verison 0.01\n"
                      "Lists the events of a sound resource, by the qmarch developers\n\n"
                      "Usage:\n"
                      "   qmarch <infile>\n";
const char kUnexpectedEnd[] = "Error: Unexpected end of file\n";
const char kEndSequenceLine[] = "Delta time: 0    FC: End Sequence\n";

struct FileCase {
    const char *name;
    std::string bytes; // the whole file
    std::string listing;
    int status;
};

// A sound file whose events are the given bytes, written as for Hex.
std::string Events(const char *hex) {
    return SoundFile(Hex(hex));
}

// Event streams, after the identifier and the header block.
const std::vector<FileCase> &StreamCases() {
    static const std::vector<FileCase> cases = {
        {"RunningStatusNoteOnBothForms", Events("00 90 3C 40 0A 3C 00 05 FC"),
         "Delta time: 0    9x: Note On     Play note 60 with velocity 64 on channel 0\n"
         "Delta time: 10    9x: Note On     Stop note (0 velocity) 60 on channel 0\n"
         "Delta time: 5    FC: End Sequence\n",
         0},
        {"EveryCommandRow",
         Events("00 82 3C 40 01 9F 7F 01 02 A5 FF FF 03 B3 07 64 04 C9 05 05 D1 7F 06 EE 00 40 "
                "07 FC"),
         "Delta time: 0    8x: Note Off    Stop note 60 with 64 velocity on channel 2\n"
         "Delta time: 1    9x: Note On     Play note 127 with velocity 1 on channel 15\n"
         "Delta time: 2    Ax: Pressure    After-touch key pressure for pitch 255 to 255 on "
         "channel 5\n"
         "Delta time: 3    Bx: Control     Set control 7 to 100 on channel 3\n"
         "Delta time: 4    Cx: Program     Set program to 5 on channel 9\n"
         "Delta time: 5    Dx: Pressure    After-touch channel pressure to 127 on channel 1\n"
         "Delta time: 6    Ex: Pitch       Set pitch wheel to 8192 on channel 14\n"
         "Delta time: 7    FC: End Sequence\n",
         0},
        {"LongestLineKeyPressureChannel15", Events("00 AF FF FF 00 FC"),
         "Delta time: 0    Ax: Pressure    After-touch key pressure for pitch 255 to 255 on "
         "channel 15\n"
         "Delta time: 0    FC: End Sequence\n",
         0},
        {"PitchWheelIsAnOr", Events("00 E0 00 40 00 7F 7F 00 E0 80 01 00 E0 FF FF 00 FC"),
         "Delta time: 0    Ex: Pitch       Set pitch wheel to 8192 on channel 0\n"
         "Delta time: 0    Ex: Pitch       Set pitch wheel to 16383 on channel 0\n"
         "Delta time: 0    Ex: Pitch       Set pitch wheel to 128 on channel 0\n"
         "Delta time: 0    Ex: Pitch       Set pitch wheel to 32767 on channel 0\n"
         "Delta time: 0    FC: End Sequence\n",
         0},
        {"RunningStatusOnOneOperandCommands", Events("00 C4 05 01 06 02 D2 10 03 20 04 FC"),
         "Delta time: 0    Cx: Program     Set program to 5 on channel 4\n"
         "Delta time: 1    Cx: Program     Set program to 6 on channel 4\n"
         "Delta time: 2    Dx: Pressure    After-touch channel pressure to 16 on channel 2\n"
         "Delta time: 3    Dx: Pressure    After-touch channel pressure to 32 on channel 2\n"
         "Delta time: 4    FC: End Sequence\n",
         0},
        // The byte after the delta time is stepped back over and read again as
        // the next delta time.
        {"RunningStatusWithEndSequence", Events("00 FC 05 03 FC"),
         "Delta time: 0    FC: End Sequence\n"
         "Delta time: 5    FC: End Sequence\n"
         "Delta time: 3    FC: End Sequence\n",
         0},
        // Zero bytes after the end, as on a disk image: an end line for each
        // but the last, which is read as a delta time with no event after it.
        {"ZeroPaddingAfterEndSequence", Events("00 FC 00 00 00"),
         std::string(kEndSequenceLine) + kEndSequenceLine + kEndSequenceLine + kUnexpectedEnd, 1},
        {"EventsAfterEndSequenceAreListed", Events("00 FC 01 C0 05 02 FC"),
         "Delta time: 0    FC: End Sequence\n"
         "Delta time: 1    Cx: Program     Set program to 5 on channel 0\n"
         "Delta time: 2    FC: End Sequence\n",
         0},
        {"LastEventMustBeEndSequence", Events("00 FC 01 B0 07 64"),
         std::string("Delta time: 0    FC: End Sequence\n"
                     "Delta time: 1    Bx: Control     Set control 7 to 100 on channel 0\n") +
             kUnexpectedEnd,
         1},
        {"HighDeltaTimesArePlainNumbers", Events("F8 90 3C 40 FF FC"),
         "Delta time: 248    9x: Note On     Play note 60 with velocity 64 on channel 0\n"
         "Delta time: 255    FC: End Sequence\n",
         0},
        {"NumbersAroundTwoAndThreeDigits", Events("09 B9 0A 63 0A BA 63 64 63 C0 09 64 FC"),
         "Delta time: 9    Bx: Control     Set control 10 to 99 on channel 9\n"
         "Delta time: 10    Bx: Control     Set control 99 to 100 on channel 10\n"
         "Delta time: 99    Cx: Program     Set program to 9 on channel 0\n"
         "Delta time: 100    FC: End Sequence\n",
         0},
        {"EndSequenceOnly", Events("00 FC"), "Delta time: 0    FC: End Sequence\n", 0},
        {"NoEvents", Events(""), kUnexpectedEnd, 1},
        {"EndsAfterDeltaTime", Events("00"), kUnexpectedEnd, 1},
        {"EndsAfterLaterDeltaTime", Events("00 FC 00"),
         std::string("Delta time: 0    FC: End Sequence\n") + kUnexpectedEnd, 1},
        {"EndsBeforeFirstOperand", Events("00 90"), kUnexpectedEnd, 1},
        {"EndsBeforeSecondOperand", Events("00 E0 00"), kUnexpectedEnd, 1},
        {"EndsBeforeOnlyOperand", Events("00 C0"), kUnexpectedEnd, 1},
        // Three bytes left after the first event: too few for an event read
        // straight from the buffer, which must not reach past the file's end.
        {"EndsThreeBytesAfterAnEvent", Events("00 C0 05 00 90 3C"),
         std::string("Delta time: 0    Cx: Program     Set program to 5 on channel 0\n") +
             kUnexpectedEnd,
         1},
        {"EndsInRunningStatusEvent", Events("00 90 3C 40 05 3C"),
         std::string("Delta time: 0    9x: Note On     Play note 60 with velocity 64 on channel "
                     "0\n") +
             kUnexpectedEnd,
         1},
        {"EndsWithoutEndSequence", Events("00 90 3C 40"),
         std::string("Delta time: 0    9x: Note On     Play note 60 with velocity 64 on channel "
                     "0\n") +
             kUnexpectedEnd,
         1},
        {"UnrecognizedF0", Events("00 F0 00 FC"), "Error: Unrecognized command F0\n", 1},
        {"UnrecognizedF8AfterALine", Events("00 C0 01 00 F8"),
         "Delta time: 0    Cx: Program     Set program to 1 on channel 0\n"
         "Error: Unrecognized command F8\n",
         1},
        {"UnrecognizedFF", Events("00 FF"), "Error: Unrecognized command FF\n", 1},
        {"NoStatusBeforeFirstEvent", Events("00 3C 40 00 FC"), "Error: Invalid command 0\n", 1},
    };
    return cases;
}

// The file itself, its identifier and its length.
const std::vector<FileCase> &IdentifierCases() {
    static const std::vector<FileCase> cases = {
        {"Empty", "", "Error: Unrecognized file format\n", 1},
        {"OneByte", "\x84", "Error: Unrecognized file format\n", 1},
        {"BytesSwapped", std::string("\x00\x84\x00\xFC", 4), "Error: Unrecognized file format\n",
         1},
        {"IdentifierOnly", std::string("\x84\x00", 2), kUnexpectedEnd, 1},
        {"HeaderShorterThan35Bytes", std::string("\x84\x00\x00\xFC", 4), kUnexpectedEnd, 1},
        {"Exactly35Bytes", SoundFile(""), kUnexpectedEnd, 1},
        {"HeaderBlockIsNotChecked",
         std::string("\x84\x00", 2) + std::string(33, '\xFF') + Hex("00 FC"),
         "Delta time: 0    FC: End Sequence\n", 0},
    };
    return cases;
}

void PrintTo(const FileCase &c, std::ostream *os) {
    *os << c.name;
}

class FileTest : public testing::TestWithParam<FileCase> {};

TEST_P(FileTest, ListsExactly) {
    const FileCase &c = GetParam();
    WriteScratch("song.snd", c.bytes);
    EXPECT_TRUE(Gives(RunQmarch("song.snd"), c.listing, c.status));
}

const auto kCaseName = [](const auto &info) { return std::string(info.param.name); };
INSTANTIATE_TEST_SUITE_P(Streams, FileTest, testing::ValuesIn(StreamCases()), kCaseName);
INSTANTIATE_TEST_SUITE_P(Identifier, FileTest, testing::ValuesIn(IdentifierCases()), kCaseName);

TEST(FrontEnd, UsageWithoutArgument) {
    EXPECT_TRUE(Gives(RunQmarch(""), kUsage, 1));
}

TEST(FrontEnd, UsageWithEmptyCommandLine) {
    // Some systems let a program start with no words at all, not even its name.
    SKIP_UNDER_EMULATION("the emulator always hands the program its own name");
    std::string out = ScratchDir() + "/argc0.out";
    std::string err = ScratchDir() + "/argc0.err";
    pid_t pid = fork();
    ASSERT_NE(pid, -1);
    if (pid == 0) {
        int outfd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        int errfd = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (outfd == -1 || errfd == -1 || dup2(outfd, 1) == -1 || dup2(errfd, 2) == -1)
            _exit(99);
        char *const argv[] = {nullptr};
        char *const envp[] = {nullptr};
        execve(QMARCH_BIN, argv, envp);
        _exit(98);
    }
    int raw = 0;
    waitpid(pid, &raw, 0);
    ASSERT_TRUE(WIFEXITED(raw));
    EXPECT_TRUE(Gives({ReadWhole(out), ReadWhole(err), WEXITSTATUS(raw)}, kUsage, 1));
}

TEST(FrontEnd, ExtraArgumentsAreIgnored) {
    WriteScratch("end.snd", Events("00 FC"));
    EXPECT_TRUE(
        Gives(RunQmarch("end.snd missing.snd -x"), "Delta time: 0    FC: End Sequence\n", 0));
}

TEST(FrontEnd, InputsThatCannotBeOpened) {
    const char *const args[] = {"no-such-file.snd", "''", "/", "."};
    for (const char *arg : args)
        EXPECT_TRUE(Gives(RunQmarch(arg), "Error: Unable to open file for input\n", 1)) << arg;
}

TEST(LongListing, ErrorComesAfterEveryEarlierLine) {
    // Far more lines than one output buffer holds, and more bytes than one read.
    const int events = 300000;
    std::string stream = Hex("00 9F 3C 40");
    std::string listing =
        "Delta time: 0    9x: Note On     Play note 60 with velocity 64 on channel 15\n";
    for (int i = 1; i < events; ++i) {
        stream += Hex("07 3C 00");
        listing += "Delta time: 7    9x: Note On     Stop note (0 velocity) 60 on channel 15\n";
    }
    WriteScratch("long.snd", SoundFile(stream + Hex("00 F5")));
    EXPECT_TRUE(Gives(RunQmarch("long.snd"), listing + "Error: Unrecognized command F5\n", 1));
}

TEST(LongListing, LongestAndShortestLinesMeetEveryBufferEnd) {
    // Each line is built in the output buffer only after a check that the
    // longest line still fits. Lines of the longest kind and of the shortest,
    // in an order drawn with a fixed seed, leave every possible room at the
    // ends of many buffer fills; a check that asks for less room than the
    // longest line writes past the buffer at one of them.
    const std::string longest = Hex("FF AF FF FF");
    const std::string shortest = Hex("00 FC");
    const std::string longline = "Delta time: 255    Ax: Pressure    After-touch key pressure for "
                                 "pitch 255 to 255 on channel 15\n";
    ASSERT_EQ(longline.size(), 95U);
    std::mt19937 draw(16);
    std::string stream;
    std::string listing;
    for (int i = 0; i < 600000; ++i) {
        bool islong = (draw() & 1) != 0;
        stream += islong ? longest : shortest;
        listing += islong ? longline : kEndSequenceLine;
    }
    WriteScratch("mixed.snd", SoundFile(stream + shortest));
    EXPECT_TRUE(Gives(RunQmarch("mixed.snd"), listing + kEndSequenceLine, 0));
}

TEST(Example, MatchesItsListing) {
    EXPECT_TRUE(
        Gives(RunQmarch("'" EXAMPLES_DIR "/tune.snd'"), ReadWhole(EXAMPLES_DIR "/tune.txt"), 0));
}

TEST(Example, ReadmeShowsItsListing) {
    // The README shows the example's listing right after its command line.
    const std::string readme = ReadWhole(EXAMPLES_DIR "/../README.md");
    const std::string command = "$ qmarch examples/tune.snd\n";
    std::size_t start = readme.find(command);
    ASSERT_NE(start, std::string::npos) << "the README shows no: " << command;
    start += command.size();
    std::size_t end = readme.find("```", start);
    ASSERT_NE(end, std::string::npos);
    EXPECT_TRUE(
        Gives(RunQmarch("'" EXAMPLES_DIR "/tune.snd'"), readme.substr(start, end - start), 0));
}

} // namespace
