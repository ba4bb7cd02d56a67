// Inputs that are not ordinary files, and outputs that fail or go away.
#include "harness.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <filesystem>
#include <string>
#include <unistd.h>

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

TEST(Inputs, ReadErrorMidStreamEndsTheListingThere) {
    // strace fails the third read of 65536 bytes: the first is the
    // identifier's, the second the first 64 KiB of events from offset 35, so
    // the third is the next 64 KiB, and every event before it is listed.
    SKIP_UNDER_EMULATION("strace would trace the emulator, not the program");
    if (RunShell("strace -o /dev/null true").status != 0)
        GTEST_SKIP() << "strace is missing or cannot trace here";
    const int events = 65536 / 2;
    std::string stream;
    std::string listing;
    for (int i = 0; i < 2 * events; ++i) {
        stream += std::string("\x00\xFC", 2);
        if (i < events)
            listing += kEndSequenceLine;
    }
    WriteScratch("twice.snd", SoundFile(stream));
    const std::string traced = "ASAN_OPTIONS=detect_leaks=0 strace -qq -o reads.log -e trace=read ";
    std::string when = ThirdSongRead("\"$QMARCH\" twice.snd");
    ASSERT_FALSE(when.empty()) << "no third read of the song";
    EXPECT_TRUE(
        Gives(RunShell(traced + "-e inject=read:error=EIO:when=" + when + " \"$QMARCH\" twice.snd"),
              listing + "Error: Unable to read sound events\n", 1));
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
        std::string song = kProgramSong;
    } cases[] = {
        // Refused before anything else is written, even the file's own error.
        {"\"$QMARCH\" song.snd >>song.snd", "qmarch: song.snd: input file is output file\n", ""},
        {"\"$QMARCH\" song.snd >>song.snd", "qmarch: song.snd: input file is output file\n",
         "not a song"},
        {"\"$QMARCH\" song.snd >>song.snd", "qmarch: song.snd: input file is output file\n"},
        {"\"$QMARCH\" song.snd 1<>song.snd", "qmarch: song.snd: input file is output file\n"},
        {"\"$QMARCH\" ./song.snd >>song.snd", "qmarch: ./song.snd: input file is output file\n"},
        {"ln -f song.snd link.snd && \"$QMARCH\" song.snd >>link.snd",
         "qmarch: song.snd: input file is output file\n"},
        {"ln -sf song.snd alias.snd && \"$QMARCH\" alias.snd >>song.snd",
         "qmarch: alias.snd: input file is output file\n"},
    };
    for (const auto &c : cases) {
        std::string path = WriteScratch("song.snd", c.song);
        EXPECT_TRUE(Gives(RunShell(c.script), "", 1, c.err)) << c.script;
        EXPECT_TRUE(SameBytes(ReadWhole(path), c.song)) << c.script;
    }
}

TEST(Outputs, ListingIntoItsOwnPipeIsRefused) {
    // The program would wait for ever on a pipe whose only writer is itself.
    const struct {
        const char *script;
        const char *err;
    } cases[] = {
        {"\"$QMARCH\" /dev/stdout | cat", "qmarch: /dev/stdout: input file is output file\n"},
        {"rm -f own.fifo && mkfifo own.fifo && \"$QMARCH\" own.fifo 1<>own.fifo",
         "qmarch: own.fifo: input file is output file\n"},
    };
    for (const auto &c : cases)
        EXPECT_TRUE(
            Gives(RunShell(std::string("timeout 10 bash -o pipefail -c '") + c.script + "'"), "", 1,
                  c.err))
            << c.script;
}

TEST(Outputs, ListingIntoItsOwnBlockDeviceIsRefused) {
    // Writing the listing over the song on the device would go on until the
    // device is full. Needs a loop device, so root.
    std::string image = WriteScratch("disk.img", kProgramSong + std::string(4096, '\0'));
    Result attach = RunShell("losetup -f --show disk.img");
    if (attach.status != 0)
        GTEST_SKIP() << "no loop device here: " << attach.err;
    std::string device = attach.out.substr(0, attach.out.find('\n'));
    Result run = RunShell("\"$QMARCH\" " + device + " 1<>" + device);
    RunShell("losetup -d " + device);
    EXPECT_TRUE(Gives(run, "", 1, "qmarch: " + device + ": input file is output file\n"));
    EXPECT_TRUE(SameBytes(ReadWhole(image), kProgramSong + std::string(4096, '\0')));
}

TEST(Outputs, DeviceOfAnotherTypeIsAnotherDevice) {
    // A character device and a block device may share their numbers, as the
    // console's memory (vcs, 7:N) and the loop device 7:N do: only a device
    // of the same type is the listing's own output. Needs root, for the loop
    // device and the node.
    WriteScratch("vcs.img", std::string(4096, '\0'));
    Result attach = RunShell("losetup -f --show vcs.img");
    if (attach.status != 0)
        GTEST_SKIP() << "no loop device here: " << attach.err;
    std::string device = attach.out.substr(0, attach.out.find('\n'));
    Result node = RunShell("rm -f vcs && mknod vcs c $(stat -c '0x%t 0x%T' " + device +
                           ") && head -c 2 vcs >/dev/null");
    Result run = RunShell("\"$QMARCH\" vcs 1<>" + device + "; echo $? && head -c 32 " + device);
    RunShell("losetup -d " + device + "; rm -f vcs");
    if (node.status != 0)
        GTEST_SKIP() << "no readable character device with the numbers of " << device
                     << " here: " << node.err;
    EXPECT_TRUE(Gives(run, "1\nError: Unrecognized file format\n", 0));
}

TEST(Outputs, ListingIntoAnotherFileOrDevice) {
    const std::string listing = "Delta time: 0    Cx: Program     Set program to 5 on channel 0\n"
                                "Delta time: 0    FC: End Sequence\n";
    WriteScratch("song.snd", kProgramSong);
    WriteScratch("copy.snd", kProgramSong);
    EXPECT_TRUE(Gives(RunShell("\"$QMARCH\" song.snd >>copy.snd && cat copy.snd"),
                      kProgramSong + listing, 0));
    EXPECT_TRUE(Gives(RunShell("\"$QMARCH\" song.snd 1<>/dev/null"), "", 0));
    // A character device is never taken for the input, even when it is.
    EXPECT_TRUE(Gives(RunShell("\"$QMARCH\" /dev/null >/dev/null"), "", 1));
}

TEST(Outputs, SameInodeOnAnotherFileSystemIsListed) {
    // A file is known by its device and its inode: the first file made on
    // each of two fresh tmpfs mounts gets the same inode number, yet they
    // are two files. Needs root, for the mounts.
    Result mounted = RunShell("mkdir -p m1 m2 && mount -t tmpfs qmarch-m1 m1 && "
                              "{ mount -t tmpfs qmarch-m2 m2 || { umount m1; false; }; }");
    if (mounted.status != 0)
        GTEST_SKIP() << "cannot mount file systems here: " << mounted.err;
    Result inodes = RunShell("cat '" EXAMPLES_DIR "/tune.snd' >m1/a.snd && : >m2/a.snd && "
                             "stat -c %i m1/a.snd m2/a.snd | uniq | wc -l");
    Result run = RunShell("\"$QMARCH\" m1/a.snd >>m2/a.snd; echo \"status $?\"; cat m2/a.snd");
    RunShell("umount m1 m2");
    if (inodes.out != "1\n")
        GTEST_SKIP() << "the two files got different inode numbers";
    EXPECT_TRUE(Gives(run, "status 0\n" + ReadWhole(EXAMPLES_DIR "/tune.txt"), 0));
}

TEST(Outputs, LargerPipeIsNotShrunk) {
    // The program grows a small pipe to 1 MiB; a larger one must stay as it
    // is. Pipes that large need the system's limit raised, so root.
    const int size = 4 << 20;
    const std::string limit = "/proc/sys/fs/pipe-max-size";
    std::string before = ReadWhole(limit);
    before = before.substr(0, before.find('\n'));
    Result raised = RunShell("echo " + std::to_string(size) + " >" + limit);
    int ends[2];
    ASSERT_EQ(pipe(ends), 0);
    int made = fcntl(ends[1], F_SETPIPE_SZ, size);
    RunShell("echo " + before + " >" + limit);
    if (made != size) {
        close(ends[0]);
        close(ends[1]);
        GTEST_SKIP() << "cannot make a 4 MiB pipe here: " << raised.err;
    }
    // The pipe's end is handed down to the program as its standard output.
    Result run = RunShell("\"$QMARCH\" '" EXAMPLES_DIR "/tune.snd' >&" + std::to_string(ends[1]));
    int after = fcntl(ends[1], F_GETPIPE_SZ);
    close(ends[0]);
    close(ends[1]);
    EXPECT_TRUE(Gives(run, "", 0));
    EXPECT_EQ(after, size);
}

TEST(Outputs, FailedCloseOfStandardOutputIsAWriteError) {
    // Some file systems report a lost write only when the file is closed.
    // strace makes that close fail: the last close of a listing's run is the
    // one of standard output. LeakSanitizer cannot work under a tracer.
    SKIP_UNDER_EMULATION("strace would trace the emulator, not the program");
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
