// Inputs that are not ordinary files, and outputs that fail or go away.
#include "harness.h"

#include <gtest/gtest.h>

#include <string>

namespace {

const char kEndSequenceLine[] = "Delta time: 0    FC: End Sequence\n";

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
    for (const auto &c : cases) {
        EXPECT_TRUE(Gives(RunShell(c.script), c.out, c.status)) << c.script;
    }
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
    for (const auto &c : cases) {
        EXPECT_TRUE(Gives(RunShell(c.script), "", 1, c.err)) << c.script;
    }
}

TEST(Outputs, ReaderThatGoesAwayEndsTheRun) {
    // A valid stream of 16 GiB, all but its start a hole: listing it in full
    // would take minutes, so only a run that stops with its reader ends here.
    std::string stream = std::string("\x00\x90", 2);
    SparseSoundFile("endless.snd", stream, std::int64_t{16} << 30, "");
    const char line[] = "Delta time: 0    9x: Note On     Stop note (0 velocity) 0 on channel 0\n";
    const struct {
        const char *script;
        std::string out;
    } cases[] = {
        {"bash -c '\"$QMARCH\" endless.snd | head -1; echo \"status ${PIPESTATUS[0]}\"'",
         std::string(line) + "status 141\n"},
        // Where SIGPIPE is ignored, the write fails instead: still quiet.
        {"bash -c 'trap \"\" PIPE; \"$QMARCH\" endless.snd | head -1; echo \"status "
         "${PIPESTATUS[0]}\"'",
         std::string(line) + "status 1\n"},
    };
    for (const auto &c : cases) {
        EXPECT_TRUE(Gives(RunShell(c.script), c.out, 0)) << c.script;
    }
}

} // namespace
