// The reader's contract: bytes as 0 to 255, a lasting end of file, seeks and
// positions that act on the buffered position, and read failures told apart
// from an end of file.
#include "harness.h"
#include "qmarch.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <fcntl.h>
#include <string>
#include <unistd.h>

namespace {

// Where char is signed, the byte FF widens to -1, the value that also means end of file, so it has
// to come back as 255. The loop then asks three more times, since the end must hold for later
// reads too.
TEST(Reader, ByteFFIsNotEndOfFile) {
    InputFile infile;
    ASSERT_TRUE(OpenFile(infile, WriteScratch("ff.bin", "\xFF").c_str()));
    EXPECT_EQ(ReadChar(infile), 255);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(ReadChar(infile), -1);
    EXPECT_FALSE(infile.failed);
    CloseFile(infile);
}

TEST(Reader, IdentifierIsLittleEndianAndShortFilesFail) {
    // The first two strings give their length because they hold a zero byte, which would otherwise
    // end the literal early. The first byte is the low one: 84 00 is 0x84 + 0 * 256, or 0x0084. A
    // lone 84 gives -1, not 0x84.
    const struct {
        std::string bytes;
        int id;
    } cases[] = {{std::string("\x84\x00", 2), 0x0084},
                 {std::string("\x00\x84", 2), 0x8400},
                 {"\xFF\xFF", 0xFFFF},
                 {"\x84", -1},
                 {"", -1}};
    for (const auto &c : cases) {
        InputFile infile;
        ASSERT_TRUE(OpenFile(infile, WriteScratch("id.bin", c.bytes).c_str()));
        EXPECT_EQ(GetIdentifier(infile), c.id);
        CloseFile(infile);
    }
}

TEST(Reader, StepBackWorksAtEveryBufferBoundary) {
    // Long enough to cross several buffer refills at unknown sizes.
    std::string bytes(300001, '\0');
    // The division by 256 keeps neighbouring blocks of 256 bytes apart: byte 0 is 0, while byte
    // 256 is 1792 + 1, or 1 once cut to eight bits. A refill off by one block would therefore
    // show.
    for (std::size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<char>(i * 7 + i / 256);
    InputFile infile;
    ASSERT_TRUE(OpenFile(infile, WriteScratch("long.bin", bytes).c_str()));
    ASSERT_TRUE(SeekFile(infile, 35));
    for (std::size_t i = 35; i < bytes.size(); ++i) {
        int expected = static_cast<unsigned char>(bytes[i]);
        ASSERT_EQ(Position(infile), static_cast<std::int64_t>(i));
        ASSERT_EQ(ReadChar(infile), expected) << "at " << i;
        // When the byte just read was the first of a new fill, the step back must still find it,
        // and the position must drop by one with it.
        UnreadChar(infile);
        ASSERT_EQ(Position(infile), static_cast<std::int64_t>(i));
        ASSERT_EQ(ReadChar(infile), expected) << "again at " << i;
    }
    EXPECT_EQ(ReadChar(infile), -1);
    EXPECT_EQ(Position(infile), static_cast<std::int64_t>(bytes.size()));
    CloseFile(infile);
}

TEST(Reader, SeekToAbsoluteOffsetDropsTheBuffer) {
    InputFile infile;
    ASSERT_TRUE(OpenFile(infile, WriteScratch("abc.bin", "abcdef").c_str()));
    EXPECT_EQ(ReadChar(infile), 'a');
    EXPECT_EQ(ReadChar(infile), 'b');
    // The bytes after b may already be buffered, so a seek that moved only the descriptor would
    // give c here.
    EXPECT_TRUE(SeekFile(infile, 4));
    EXPECT_EQ(ReadChar(infile), 'e');
    EXPECT_TRUE(SeekFile(infile, 0));
    EXPECT_EQ(ReadChar(infile), 'a');
    CloseFile(infile);
}

TEST(Reader, TwoFilesKeepTheirOwnBytes) {
    InputFile first;
    InputFile second;
    ASSERT_TRUE(OpenFile(first, WriteScratch("first.bin", "ab").c_str()));
    ASSERT_TRUE(OpenFile(second, WriteScratch("second.bin", "xy").c_str()));
    EXPECT_EQ(ReadChar(first), 'a');
    EXPECT_EQ(ReadChar(second), 'x');
    EXPECT_EQ(ReadChar(first), 'b');
    EXPECT_EQ(ReadChar(second), 'y');
    CloseFile(first);
    CloseFile(second);
}

TEST(Reader, PipeCannotSeek) {
    int ends[2];
    ASSERT_EQ(pipe(ends), 0);
    InputFile infile;
    // A pipe has no path to open, so the descriptor is put in directly and closed by hand.
    infile.fileh = ends[0];
    EXPECT_FALSE(SeekFile(infile, 35));
    close(ends[0]);
    close(ends[1]);
}

TEST(Reader, ReadFailureIsNotEndOfFile) {
    InputFile infile;
    // Reading a write-only descriptor fails whatever the file holds.
    infile.fileh = open(WriteScratch("wronly.bin", "\x84").c_str(), O_WRONLY);
    ASSERT_NE(infile.fileh, -1);
    EXPECT_EQ(ReadChar(infile), -1);
    EXPECT_TRUE(infile.failed) << "a failed read was taken for an end of file";
    // A short file also gives -1 here, so only the failed flag tells the two apart.
    EXPECT_EQ(GetIdentifier(infile), -1);
    EXPECT_TRUE(infile.failed);
    close(infile.fileh);
}

TEST(Reader, DirectoryIsNotOpened) {
    InputFile infile;
    // Cleared so that EISDIR below can only come from this call.
    errno = 0;
    EXPECT_FALSE(OpenFile(infile, ScratchDir().c_str()));
    EXPECT_EQ(infile.fileh, -1);
    EXPECT_EQ(errno, EISDIR);
}

TEST(Reader, SameFileByPath) {
    std::string path = WriteScratch("same.bin", "ab");
    // The same bytes under another name: equal contents must not count as the same file.
    WriteScratch("other.bin", "ab");
    RunShell("ln -sf same.bin alias.bin");
    InputFile infile;
    ASSERT_TRUE(OpenFile(infile, path.c_str()));
    EXPECT_TRUE(IsSameFile(infile, path.c_str()));
    EXPECT_TRUE(IsSameFile(infile, (ScratchDir() + "/alias.bin").c_str()));
    EXPECT_FALSE(IsSameFile(infile, (ScratchDir() + "/other.bin").c_str()));
    EXPECT_FALSE(IsSameFile(infile, (ScratchDir() + "/missing.bin").c_str()));
    CloseFile(infile);
}

} // namespace
