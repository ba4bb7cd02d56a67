// Inputs that are not ordinary files, and outputs that fail or go away.
#include "harness.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

namespace {

const char kEndSequenceLine[] = "Delta time: 0    FC: End Sequence\n";
// A program change, then the end of the sequence.
const std::string kProgramSong = SoundFile(std::string("\x00\xC0\x05\x00\xFC", 5));

TEST(Inputs, SpecialFilesAndAwkwardNames) {
    WriteScratch("end.snd", SoundFile(std::string("\x00\xFC", 2)));
    WriteScratch("my song \xC3\xA9t\xC3\xA9 \xE2\x99\xAA.snd",
                 SoundFile(std::string("\x00\xFC", 2)));
    const struct {
        const char *script;
        const char *out;
        int status;
    } cases[] = {
        {"\"$QMARCH\" /dev/null", "Error: Unrecognized file format\n", 1},
        {"\"$QMARCH\" /dev/zero", "Error: Unrecognized file format\n", 1},
        {"\"$QMARCH\" 'my song \xC3\xA9t\xC3\xA9 \xE2\x99\xAA.snd'", kEndSequenceLine, 0},
        {"\"$QMARCH\" 'my song'", "Error: Unable to open file for input\n", 1},
        // A named pipe passes the identifier check but cannot seek to the events.
        {"rm -f fifo && mkfifo fifo && { cat end.snd >fifo 2>/dev/null & } && \"$QMARCH\" fifo",
         "Error: Unable to seek to sound events\n", 1},
    };
    for (const auto &c : cases)
        EXPECT_TRUE(Gives(RunShell(c.script), c.out, c.status)) << c.script;
}

TEST(Outputs, ClosedOrFullStandardOutputFails) {
    WriteScratch("end.snd", SoundFile(std::string("\x00\xFC", 2)));
    const struct {
        const char *script;
        const char *err;
    } cases[] = {
        {"\"$QMARCH\" end.snd >&-", "qmarch: write error: Bad file descriptor\n"},
        {"\"$QMARCH\" >&-", "qmarch: write error: Bad file descriptor\n"},
        {"\"$QMARCH\" end.snd >/dev/full", "qmarch: write error: No space left on device\n"},
        {"\"$QMARCH\" >/dev/full", "qmarch: write error: No space left on device\n"},
        {"\"$QMARCH\" missing.snd >/dev/full", "qmarch: write error: No space left on device\n"},
    };
    for (const auto &c : cases)
        EXPECT_TRUE(Gives(RunShell(c.script), "", 1, c.err)) << c.script;
}

TEST(Outputs, ReaderThatGoesAwayEndsTheRun) {
    // A valid stream of a terabyte, all but its start a hole: listing it in
    // full would take days, so only a run that stops at its first failed write
    // ends before the time limit (status 124).
    std::string stream = std::string("\x00\x90", 2);
    std::string path = SparseSoundFile("endless.snd", stream, std::int64_t{1} << 40, "");
    const char line[] = "Delta time: 0    9x: Note On     Stop note (0 velocity) 0 on channel 0\n";
    const struct {
        const char *script;
        std::string out;
    } cases[] = {
        {"bash -c 'timeout 60 \"$QMARCH\" endless.snd | head -1; echo \"status "
         "${PIPESTATUS[0]}\"'",
         std::string(line) + "status 141\n"},
        // Where SIGPIPE is ignored, the write fails instead: still quiet.
        {"bash -c 'trap \"\" PIPE; timeout 60 \"$QMARCH\" endless.snd | head -1; echo \"status "
         "${PIPESTATUS[0]}\"'",
         std::string(line) + "status 1\n"},
    };
    for (const auto &c : cases)
        EXPECT_TRUE(Gives(RunShell(c.script), c.out, 0)) << c.script;
    std::filesystem::remove(path);
}

TEST(Outputs, ListingIntoItsOwnInputIsRefused) {
    const struct {
        const char *script;
        const char *err;
    } cases[] = {
        {"\"$QMARCH\" song.snd >>song.snd", "qmarch: song.snd: input file is output file\n"},
        {"\"$QMARCH\" song.snd 1<>song.snd", "qmarch: song.snd: input file is output file\n"},
        {"\"$QMARCH\" ./song.snd >>song.snd", "qmarch: ./song.snd: input file is output file\n"},
        {"ln -f song.snd link.snd && \"$QMARCH\" song.snd >>link.snd",
         "qmarch: song.snd: input file is output file\n"},
        {"ln -sf song.snd alias.snd && \"$QMARCH\" alias.snd >>song.snd",
         "qmarch: alias.snd: input file is output file\n"},
    };
    for (const auto &c : cases) {
        std::string path = WriteScratch("song.snd", kProgramSong);
        EXPECT_TRUE(Gives(RunShell(c.script), "", 1, c.err)) << c.script;
        EXPECT_TRUE(SameBytes(ReadWhole(path), kProgramSong)) << c.script;
    }
}

TEST(Outputs, ListingIntoAnotherFileOrDevice) {
    const std::string listing = "Delta time: 0    Cx: Program     Set program to 5 on channel 0\n"
                                "Delta time: 0    FC: End Sequence\n";
    WriteScratch("song.snd", kProgramSong);
    WriteScratch("copy.snd", kProgramSong);
    EXPECT_TRUE(Gives(RunShell("\"$QMARCH\" song.snd >>copy.snd && cat copy.snd"),
                      kProgramSong + listing, 0));
    EXPECT_TRUE(Gives(RunShell("\"$QMARCH\" song.snd 1<>/dev/null"), "", 0));
}

TEST(Outputs, FailedCloseOfStandardOutputIsAWriteError) {
    // Some file systems report a lost write only when the file is closed.
    // strace makes that close fail: the last close of a listing's run is the
    // one of standard output. LeakSanitizer cannot work under a tracer.
    if (RunShell("strace -o /dev/null true").status != 0)
        GTEST_SKIP() << "strace is missing or cannot trace here";
    WriteScratch("end.snd", SoundFile(std::string("\x00\xFC", 2)));
    const std::string traced =
        "ASAN_OPTIONS=detect_leaks=0 strace -qq -o closes.log -e trace=close ";
    Result closes =
        RunShell(traced + "\"$QMARCH\" end.snd >listing.txt && grep '^close(' closes.log | "
                          "tail -1 | tr -s ' ' && grep -c '^close(' closes.log");
    ASSERT_EQ(closes.status, 0) << closes.err;
    std::string last = closes.out.substr(0, closes.out.find('\n') + 1);
    ASSERT_EQ(last, "close(1) = 0\n");
    std::string count = closes.out.substr(last.size());
    count.pop_back();
    EXPECT_TRUE(Gives(RunShell(traced + "-e inject=close:error=EIO:when=" + count +
                               " \"$QMARCH\" end.snd >listing.txt; status=$?; cat listing.txt; "
                               "exit $status"),
                      kEndSequenceLine, 1, "qmarch: write error: Input/output error\n"));
}

} // namespace
