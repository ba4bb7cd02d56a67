// Sound files larger than 4 GiB: positions and counts must not wrap at 32
// bits, in the listing and in the MIDI file.
#include "harness.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

// Its name tells, as the test starts, that it takes a while.
TEST(Large, ListsAFileOver4GiBToItsEndInAboutAMinute) {
    SKIP_UNDER_EMULATION("listing 4 GiB would take an hour or more");
    // After the header: a note-on status, then zero bytes that running status
    // reads as three-byte zero-velocity note-ons, then an end event.
    const std::int64_t notes = 1431655766; // 3 * notes + 4 bytes of events
    const std::int64_t size = 35 + 1 + 3 * notes + 2;
    ASSERT_GT(size, std::int64_t{1} << 32);
    std::string path =
        SparseSoundFile("huge.snd", std::string("\x00\x90", 2), size, std::string("\x00\xFC", 2));

    std::string command = std::string("'") + QMARCH_BIN + "' '" + path + "'";
    FILE *listing = popen(command.c_str(), "r");
    ASSERT_NE(listing, nullptr);
    std::vector<char> chunk(1 << 20);
    std::int64_t lines = 0;
    std::int64_t bytes = 0;
    std::string tail;
    for (ssize_t got; (got = read(fileno(listing), chunk.data(), chunk.size())) > 0;) {
        lines += std::count(chunk.data(), chunk.data() + got, '\n');
        bytes += got;
        // Only the last lines are kept.
        tail.append(chunk.data() + (got > 256 ? got - 256 : 0), chunk.data() + got);
        tail.erase(0, tail.size() > 256 ? tail.size() - 256 : 0);
    }
    int raw = pclose(listing);
    std::filesystem::remove(path);

    const std::string note =
        "Delta time: 0    9x: Note On     Stop note (0 velocity) 0 on channel 0\n";
    const std::string end = "Delta time: 0    FC: End Sequence\n";
    ASSERT_TRUE(WIFEXITED(raw));
    EXPECT_EQ(WEXITSTATUS(raw), 0);
    EXPECT_EQ(lines, notes + 1);
    EXPECT_EQ(bytes, notes * static_cast<std::int64_t>(note.size()) +
                         static_cast<std::int64_t>(end.size()));
    const std::string last = note + end;
    ASSERT_GE(tail.size(), last.size());
    EXPECT_EQ(tail.substr(tail.size() - last.size()), last);
}

TEST(Large, MidiOfAFileOver4GiBIsTooLongForAMidiFileInAboutHalfAMinute) {
    // The same song: every one of its 1431655766 notes takes four bytes of
    // the track, more than the four bytes of a track's length can count.
    SKIP_UNDER_EMULATION("reading 4 GiB would take an hour or more");
    const std::int64_t notes = 1431655766;
    const std::int64_t size = 35 + 1 + 3 * notes + 2;
    std::string path =
        SparseSoundFile("huge.snd", std::string("\x00\x90", 2), size, std::string("\x00\xFC", 2));
    Result run = RunShell("\"$QMARCH_MIDI\" huge.snd; echo $?; ls huge*");
    std::filesystem::remove(path);
    EXPECT_TRUE(Gives(run, "1\nhuge.snd\n", 0,
                      "qmarch-midi: huge.snd: too long for a MIDI file, whose track holds at most "
                      "4 GiB: no MIDI file written\n"));
}

TEST(Large, MidiLoopedPast4GiBIsRefusedAfterOnePassInAFewSeconds) {
    // 15 million notes, a track of 60 MB: 99 passes of it would take 6 GB.
    // Into a file and into a pipe, the refusal comes once one pass is read.
    const std::int64_t notes = 15000000;
    std::string path = SparseSoundFile("looped.snd", std::string("\x00\x90", 2),
                                       35 + 1 + 3 * notes + 2, std::string("\x00\xFC", 2));
    Result run = RunShell("\"$QMARCH_MIDI\" -l 99 looped.snd; echo $?; \"$QMARCH_MIDI\" -l 99 -o - "
                          "looped.snd | wc -c; ls looped*");
    std::filesystem::remove(path);
    const std::string refused = "qmarch-midi: looped.snd: too long for a MIDI file, whose track "
                                "holds at most 4 GiB: no MIDI file written\n";
    EXPECT_TRUE(Gives(run, "1\n0\nlooped.snd\n", 0, refused + refused));
}

TEST(Large, MidiOfAFileOver4GiBOfEventsLeftOutInAboutHalfAMinute) {
    // Notes of 128, which no MIDI file holds, to past 4 GiB, then a status
    // byte F8: offsets and counts past 32 bits, in a file of 33 bytes. No
    // hole reads as such notes, so the file takes its 4 GiB on the disk, and
    // is used again for a run stopped part way.
    SKIP_UNDER_EMULATION("reading 4 GiB would take an hour or more");
    const std::int64_t blocks = 4100;
    const std::int64_t block = std::int64_t{1} << 20;
    std::error_code error;
    if (std::filesystem::space(ScratchDir(), error).available < std::uintmax_t(2 * blocks * block))
        GTEST_SKIP() << "less than " << 2 * blocks << " MiB free in " << ScratchDir();
    std::string path = ScratchDir() + "/left.snd";
    {
        std::ofstream out(path, std::ios::binary);
        out << SoundFile("");
        std::string notes;
        while (notes.size() < static_cast<std::size_t>(block))
            notes += std::string("\x00\x90\x80\x80", 4);
        for (std::int64_t i = 0; i < blocks; ++i)
            out << notes;
        out << std::string("\x00\xF8", 2);
    }
    Result run =
        RunShell("\"$QMARCH_MIDI\" left.snd; echo $?; od -An -tx1 -v left.snd.mid | tr -d ' \\n'");
    // Stopped while it writes its file, which takes seconds here, it leaves
    // nothing behind. (A run that ends before it is stopped ends the wait,
    // and shows in its status; the shell's own word on the job it stopped
    // goes nowhere.)
    Result stopped = RunShell("{ \"$QMARCH_MIDI\" -o out.mid left.snd & until [ -e out.mid.tmp ] "
                              "|| ! kill -0 $! 2>/dev/null; do "
                              "sleep 0.01; done; kill -TERM $!; wait $!; echo $?; } 2>/dev/null; "
                              "echo \"$(ls | grep -c '^out\\.mid') files\"");
    std::filesystem::remove(path);
    std::filesystem::remove(path + ".mid");
    const std::int64_t events = blocks * block / 4;
    EXPECT_TRUE(Gives(run,
                      "1\n4d546864000000060000000100"
                      "1e4d54726b0000000b00ff510307a12000ff2f00",
                      0,
                      "qmarch-midi: left.snd: " + std::to_string(events) +
                          " events with a value of 128 or more, which no MIDI instrument can "
                          "play, left out of the MIDI file\n"
                          "qmarch-midi: left.snd: Unrecognized command F8 at offset " +
                          std::to_string(35 + blocks * block + 1) +
                          ": the MIDI file is incomplete, with only the events before it\n"));
    EXPECT_TRUE(Gives(stopped, "143\n0 files\n", 0));
}

} // namespace
