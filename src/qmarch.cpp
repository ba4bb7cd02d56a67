// qmarch: lists, event by event, the music in a sound resource patch file.
// The front end: the command line, the usage text, standard output and the one
// way the program stops on a fault in its input.
#include "qmarch.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

#ifdef _WIN32
#include <sys/stat.h>
#include <sys/types.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {

// The whole listing goes through this buffer, written out one chunk at a time.
// How big a chunk is best depends on where standard output goes, so main sets
// outchunk once, from OutputChunk.
char outbuf[1 << 18];
std::size_t outlen;
std::size_t outchunk = sizeof outbuf;

// Into a file or a device, the fewer writes the better: the whole buffer at a
// time. Into a pipe, a write larger than the room left in it makes writer and
// reader take turns instead of running side by side. So, where the system
// allows, the pipe grows to kPipeSize, and each write fills only part of it.
// No fixed write size is near the best everywhere; measured into fast and slow
// readers, on one core and on two, these two choices are.
constexpr std::size_t kPipeSize = std::size_t{1} << 20;
constexpr std::size_t kPipeChunk = std::size_t{1} << 16;

#ifdef _WIN32
std::size_t OutputChunk() {
    struct _stat64 info;
    bool pipe = _fstat64(1, &info) == 0 && (info.st_mode & _S_IFIFO) != 0;
    return pipe ? kPipeChunk : sizeof outbuf;
}
#else
std::size_t OutputChunk() {
    struct stat info;
    if (fstat(STDOUT_FILENO, &info) != 0 || !S_ISFIFO(info.st_mode))
        return sizeof outbuf;
#ifdef F_SETPIPE_SZ
    // Only ever grown: a pipe made larger still stays so. A pipe that cannot
    // grow (a user past the system's limit) still works, only with more turns.
    if (fcntl(STDOUT_FILENO, F_GETPIPE_SZ) < static_cast<int>(kPipeSize))
        (void)fcntl(STDOUT_FILENO, F_SETPIPE_SZ, static_cast<int>(kPipeSize));
#endif
    return kPipeChunk;
}
#endif

// Standard output itself failed, so the complaint goes to standard error. A
// reader that went away is no news to anyone.
[[noreturn]] void WriteFailed() {
    if (!ReaderWentAway())
        (void)std::fprintf(stderr, "qmarch: write error: %s\n", std::strerror(errno));
    std::exit(1);
}

void FlushOutput() {
    if (outlen != 0 && std::fwrite(outbuf, 1, outlen, stdout) != outlen)
        WriteFailed();
    outlen = 0;
}

// Usage, error and success end here, unless a write fails first (WriteFailed)
// or the reader goes away (SIGPIPE).
[[noreturn]] void Finish(int status) {
    FlushOutput();
    if (!CloseStandardOutput())
        WriteFailed();
    std::exit(status);
}

// Texts are short lines, never longer than the buffer; the buffer holds bytes
// for output, not a NUL-terminated string.
void Say(const char *text) {
    std::string_view line(text);
    if (outchunk - outlen < line.size())
        FlushOutput();
    line.copy(outbuf + outlen, line.size());
    outlen += line.size();
}

void DisplayHelp() {
    Say("\nQuelmarch\n");
    Say("verison " QMARCH_VERSION "\n");
    Say("Lists the events of a sound resource, by the qmarch developers\n\n");
    Say("Usage:\n");
    Say("   qmarch <infile>\n");
}

} // namespace

char *LineSpace() {
    if (outchunk - outlen < kLineMax)
        FlushOutput();
    return outbuf + outlen;
}

void LineDone(const char *end) {
    outlen = static_cast<std::size_t>(end - outbuf);
}

void ErrorExit(const char *message) {
    Say(message);
    Finish(1);
}

void FaultExit(Found fault, unsigned char statusbyte) {
    ErrorExit(SayFault(fault, statusbyte).text);
}

int main(int argc, char *argv[]) {
    // The program keeps its own buffer; a second one in the C library would only copy.
    (void)std::setvbuf(stdout, nullptr, _IONBF, 0);
    outchunk = OutputChunk();
    if (argc < 2) {
        DisplayHelp();
        Finish(1);
    }
    InputFile infile;
    if (!OpenFile(infile, argv[1]))
        FaultExit(kCannotOpen);
    if (IsStandardOutput(infile)) {
        // Standard output is the user's file here, so nothing goes there.
        (void)std::fprintf(stderr, "qmarch: %s: input file is output file\n", argv[1]);
        Finish(1);
    }
    int id = GetIdentifier(infile);
    if (infile.failed)
        FaultExit(kCannotRead);
    if (id != kIdentifier)
        FaultExit(kNotASong);
    DumpEvents(infile);
    CloseFile(infile);
    Finish(0);
}
