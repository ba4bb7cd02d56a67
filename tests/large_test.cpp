// A sound file larger than 4 GiB, valid to its end: positions and counts must
// not wrap at 32 bits. The file is sparse, so it costs no disk space.
#include "harness.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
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

} // namespace
