/*
 * Builds input files in a scratch directory, runs the program on them through the shell, and
 * judges what came back. RunShell is the centre: it sends both output streams to files in that
 * directory and reads them into a Result, which Gives then checks through SameBytes. Since each
 * run reuses the same two capture files, runs must follow one another, never overlap. A listener
 * registered before main notes skipped tests separately.
 */
#include "harness.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <sys/wait.h>
#include <unistd.h>

const std::string &ScratchDir() {
    static const std::string dir = [] {
        // mkdtemp overwrites the six X characters in place, so the name must be a writable array
        // and not a pointer to a literal.
        char name[] = "/tmp/qmarch-test-XXXXXX";
        if (mkdtemp(name) == nullptr)
            throw std::runtime_error("cannot make a scratch directory");
        return std::string(name);
    }();
    // Registered once the path exists, so it runs before the path is destroyed.
    static const int cleanup = std::atexit([] { std::filesystem::remove_all(dir); });
    (void)cleanup;
    return dir;
}

std::string WriteScratch(const std::string &name, const std::string &bytes) {
    std::string path = ScratchDir() + "/" + name;
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
}

std::string SoundFile(const std::string &events) {
    // The explicit length 2 keeps the zero byte, at which a plain C string would end. With the 33
    // zero bytes, events begin at offset 35.
    return std::string("\x84\x00", 2) + std::string(33, '\0') + events;
}

std::string SparseSoundFile(const std::string &name, const std::string &head, std::int64_t size,
                            const std::string &tail) {
    std::string path = WriteScratch(name, SoundFile(head));
    // Growing the file leaves the hole, and appending the tail then brings it to exactly size
    // bytes. The size must cover the header, head and tail: a smaller one cuts the head, or wraps
    // around when below the tail's length.
    std::filesystem::resize_file(path, static_cast<std::uintmax_t>(size) - tail.size());
    std::ofstream(path, std::ios::binary | std::ios::app) << tail;
    return path;
}

// A file that cannot be opened gives an empty string, just as an empty file does.
std::string ReadWhole(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream all;
    all << in.rdbuf();
    return all.str();
}

std::string Hex(const std::string &digits) {
    std::string bytes;
    std::string pair;
    for (char digit : digits) {
        if (digit == ' ')
            continue;
        pair += digit;
        if (pair.size() == 2) {
            // Each pair becomes one byte, so "9F" gives 0x9F. An odd digit left at the end is
            // dropped, and a pair that does not start with a hexadecimal digit makes stoul throw.
            bytes += static_cast<char>(std::stoul(pair, nullptr, 16));
            pair.clear();
        }
    }
    return bytes;
}

Result RunShell(const std::string &script) {
    setenv("QMARCH", QMARCH_BIN, 1);
    setenv("QMARCH_MIDI", QMARCH_MIDI_BIN, 1);
    const std::string &dir = ScratchDir();
    std::string out = dir + "/.stdout";
    std::string err = dir + "/.stderr";
    // The newline before the closing brace ends the script's last command, so scripts need no
    // final semicolon. Empty standard input keeps a run from waiting on the terminal.
    std::string command =
        "cd '" + dir + "' && { " + script + "\n} >'" + out + "' 2>'" + err + "' </dev/null";
    int raw = std::system(command.c_str());
    // A shell killed by a signal is reported as shells do it: signal 13 gives 141.
    int status = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
    return {ReadWhole(out), ReadWhole(err), status};
}

std::string ThirdSongRead(const std::string &script) {
    // Only read calls are traced, so a line's number in the log serves as the call's count. The
    // script directly follows strace's options and must therefore begin with the command to trace.
    Result reads =
        RunShell("ASAN_OPTIONS=detect_leaks=0 strace -qq -o reads.log -e trace=read " + script +
                 " >/dev/null && grep -n '^read(' reads.log | grep ', 65536) = ' | "
                 "sed -n 3p | cut -d: -f1");
    return reads.out.substr(0, reads.out.find('\n'));
}

Result RunQmarch(const std::string &args) {
    return RunShell("\"$QMARCH\" " + args);
}

namespace {

// A few bytes either side of offset, with the unprintable ones escaped.
std::string Around(const std::string &bytes, std::size_t offset) {
    const std::size_t context = 24;
    std::size_t from = offset > context ? offset - context : 0;
    std::string shown;
    for (std::size_t i = from; i < bytes.size() && i < offset + context; ++i) {
        auto byte = static_cast<unsigned char>(bytes[i]);
        // The backslash is escaped too, so that a literal "\x41" in the bytes cannot be mistaken
        // for an escape.
        if (byte >= 0x20 && byte < 0x7F && byte != '\\') {
            shown += static_cast<char>(byte);
        } else {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\x%02X", byte);
            shown += escaped;
        }
    }
    return "\"" + shown + "\"";
}

} // namespace

testing::AssertionResult SameBytes(const std::string &got, const std::string &want) {
    std::size_t offset = 0;
    while (offset < got.size() && offset < want.size() && got[offset] == want[offset])
        ++offset;
    // Both ends must be reached: when one string is a prefix of the other, the loop stops at the
    // shorter one's end, and that offset is reported.
    if (offset == got.size() && offset == want.size())
        return testing::AssertionSuccess();
    return testing::AssertionFailure()
           << got.size() << " bytes where " << want.size()
           << " were expected, first differing at offset " << offset
           << "\n  got:  " << Around(got, offset) << "\n  want: " << Around(want, offset);
}

testing::AssertionResult Gives(const Result &run, const std::string &out, int status,
                               const std::string &err) {
    // Both streams are compared before anything is returned, so one failure message can tell of
    // output, error output and status together.
    testing::AssertionResult sameout = SameBytes(run.out, out);
    testing::AssertionResult sameerr = SameBytes(run.err, err);
    if (sameout && sameerr && run.status == status)
        return testing::AssertionSuccess();
    testing::AssertionResult failure = testing::AssertionFailure();
    if (!sameout)
        failure << "standard output: " << sameout.message() << "\n";
    if (!sameerr)
        failure << "standard error: " << sameerr.message() << "\n";
    if (run.status != status)
        failure << "status " << run.status << " where " << status << " was expected\n";
    return failure;
}

namespace {

// ctest shows a skipped test's output only with -V, so each skip also adds
// its reason to a file, which ctest prints after the run (tests/skipped.cmake).
class SkipRecorder : public testing::EmptyTestEventListener {
    // Taken as each test starts: asking GoogleTest for the test while it
    // reports a result would wait on its own lock.
    std::string test;
    void OnTestStart(const testing::TestInfo &info) override {
        test = std::string(info.test_suite_name()) + "." + info.name();
    }
    void OnTestPartResult(const testing::TestPartResult &result) override {
        if (result.skipped())
            std::ofstream(QMARCH_SKIPPED, std::ios::app)
                << test << ": " << result.message() << "\n";
    }
};

// Initializing this constant registers the listener before main runs; the comma expression only
// supplies a value. GoogleTest takes ownership of the recorder and deletes it.
const bool recording =
    (testing::UnitTest::GetInstance()->listeners().Append(new SkipRecorder), true);

} // namespace
