// The reader's contract: bytes as 0 to 255, a lasting end of file, seeks that
// act on the buffered position, and read failures that are not an end of file.
#include "harness.h"
#include "qmarch.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fcntl.h>
#include <stdexcept>
#include <string>
#include <unistd.h>

// The reader stops the program through ErrorExit; here the stop becomes an
// exception that the test can catch and read.
void ErrorExit(const char *message) {
    throw std::runtime_error(message);
}

namespace {

TEST(Reader, ByteFFIsNotEndOfFile) {
    int fileh = OpenFile(WriteScratch("ff.bin", "\xFF").c_str());
    ASSERT_NE(fileh, -1);
    EXPECT_EQ(ReadChar(fileh), 255);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(ReadChar(fileh), -1);
    CloseFile(fileh);
}

TEST(Reader, IdentifierIsLittleEndianAndShortFilesFail) {
    const struct {
        std::string bytes;
        int id;
    } cases[] = {{std::string("\x84\x00", 2), 0x0084},
                 {std::string("\x00\x84", 2), 0x8400},
                 {"\xFF\xFF", 0xFFFF},
                 {"\x84", -1},
                 {"", -1}};
    for (const auto &c : cases) {
        int fileh = OpenFile(WriteScratch("id.bin", c.bytes).c_str());
        ASSERT_NE(fileh, -1);
        EXPECT_EQ(GetIdentifier(fileh), c.id);
        CloseFile(fileh);
    }
}

TEST(Reader, StepBackWorksAtEveryBufferBoundary) {
    // Long enough to cross several buffer refills at unknown sizes.
    std::string bytes(300001, '\0');
    for (std::size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<char>(i * 7 + i / 256);
    int fileh = OpenFile(WriteScratch("long.bin", bytes).c_str());
    ASSERT_NE(fileh, -1);
    ASSERT_EQ(SeekFile(fileh, 35, SEEK_SET), 35);
    for (std::size_t i = 35; i < bytes.size(); ++i) {
        int expected = static_cast<unsigned char>(bytes[i]);
        ASSERT_EQ(ReadChar(fileh), expected) << "at " << i;
        ASSERT_EQ(SeekFile(fileh, -1, SEEK_CUR), static_cast<std::int64_t>(i)) << "at " << i;
        ASSERT_EQ(ReadChar(fileh), expected) << "again at " << i;
    }
    EXPECT_EQ(ReadChar(fileh), -1);
    CloseFile(fileh);
}

TEST(Reader, SeekToAbsoluteOffsetDropsTheBuffer) {
    int fileh = OpenFile(WriteScratch("abc.bin", "abcdef").c_str());
    ASSERT_NE(fileh, -1);
    EXPECT_EQ(ReadChar(fileh), 'a');
    EXPECT_EQ(ReadChar(fileh), 'b');
    EXPECT_EQ(SeekFile(fileh, 4, SEEK_SET), 4);
    EXPECT_EQ(ReadChar(fileh), 'e');
    EXPECT_EQ(SeekFile(fileh, 0, SEEK_SET), 0);
    EXPECT_EQ(ReadChar(fileh), 'a');
    CloseFile(fileh);
}

TEST(Reader, PipeCannotSeek) {
    int ends[2];
    ASSERT_EQ(pipe(ends), 0);
    EXPECT_EQ(SeekFile(ends[0], 35, SEEK_SET), -1);
    close(ends[0]);
    close(ends[1]);
}

TEST(Reader, ReadFailureIsNotEndOfFile) {
    std::string path = WriteScratch("wronly.bin", "\x84");
    int fileh = OpenFile(path.c_str()); // resets the reader
    ASSERT_NE(fileh, -1);
    CloseFile(fileh);
    int writeonly = open(path.c_str(), O_WRONLY);
    ASSERT_NE(writeonly, -1);
    try {
        ReadChar(writeonly);
        ADD_FAILURE() << "a failed read was taken for a byte or an end of file";
    } catch (const std::runtime_error &stop) {
        EXPECT_STREQ(stop.what(), "Error: Unable to read sound events\n");
    }
    close(writeonly);
}

TEST(Reader, DirectoryIsNotOpened) {
    EXPECT_EQ(OpenFile(ScratchDir().c_str()), -1);
}

} // namespace
