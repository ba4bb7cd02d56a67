// Helpers for the tests: files in a scratch directory, and runs of the built
// program through the shell with its output, error output and status captured.
#ifndef QMARCH_TEST_HARNESS_H
#define QMARCH_TEST_HARNESS_H

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

struct Result {
    std::string out;
    std::string err;
    int status;
};

// The scratch directory, made once per test program; runs start in it.
const std::string &ScratchDir();

// Writes bytes to a file in the scratch directory and returns its full path.
std::string WriteScratch(const std::string &name, const std::string &bytes);

// A sound patch file: the identifier, a header block of 33 bytes, then events.
std::string SoundFile(const std::string &events);

// A sound file of the given total size whose events start with `head` and end
// with `tail`; what lies between is a hole that reads as zero bytes.
std::string SparseSoundFile(const std::string &name, const std::string &head, std::int64_t size,
                            const std::string &tail);

std::string ReadWhole(const std::string &path);

// Bytes from hexadecimal digits, such as "00 90 3C 40"; spaces are for the eye.
std::string Hex(const std::string &digits);

// Built for another machine, the program runs under an emulator, where a few
// tests cannot work; each says why it skips, naming the emulator.
#ifdef QMARCH_EMULATOR
#define SKIP_UNDER_EMULATION(why) GTEST_SKIP() << "under " QMARCH_EMULATOR ": " << (why)
#else
#define SKIP_UNDER_EMULATION(why) static_cast<void>(0)
#endif

// Runs a shell script in the scratch directory with $QMARCH and $QMARCH_MIDI
// naming the programs; captures what the script writes to its standard output
// and error.
Result RunShell(const std::string &script);

// strace's number for the third read of 65536 bytes that a script makes, as
// its -e inject=read:...:when= wants it: the program's third read of its
// song, past the dynamic loader's own reads. Empty when there is none.
std::string ThirdSongRead(const std::string &script);

// Runs the program with the given (shell-quoted) arguments.
Result RunQmarch(const std::string &args);

// Whether two byte strings are equal. A mismatch is told by the sizes and the
// first differing offset with a little context, never by the whole texts,
// which can run to megabytes.
testing::AssertionResult SameBytes(const std::string &got, const std::string &want);

// Whether a run printed exactly `out` and `err` and ended with `status`.
testing::AssertionResult Gives(const Result &run, const std::string &out, int status,
                               const std::string &err = "");

#endif
