// qmarch: lists, event by event, the music in a sound resource patch file.
// The front end: the command line, the usage text, standard output and the one
// way the program stops on an error.
#include "qmarch.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

namespace {

// The whole listing goes through this buffer, written out one fill at a time.
// A fill of a quarter of a pipe's usual capacity (64 KiB) leaves room for the
// next write while the reader at the other end drains the last, so the two
// run side by side. A write that fills the whole pipe makes them take turns:
// into a pipe, 64 KiB writes measured nearly three times slower, and 8 KiB
// writes no faster.
char outbuf[1 << 14];
std::size_t outlen;

// Standard output itself failed, so the complaint goes to standard error. A
// reader that went away is no news to anyone (where SIGPIPE is ignored, that
// shows up here as EPIPE).
[[noreturn]] void WriteFailed() {
    if (errno != EPIPE)
        (void)std::fprintf(stderr, "qmarch: write error: %s\n", std::strerror(errno));
    std::exit(1);
}

void FlushOutput() {
    if (outlen != 0 && std::fwrite(outbuf, 1, outlen, stdout) != outlen)
        WriteFailed();
    outlen = 0;
}

// Usage, error and success all end here. A listing counts as written only
// once standard output is closed without error: some file systems report a
// lost write only then.
[[noreturn]] void Finish(int status) {
    FlushOutput();
    if (std::ferror(stdout) || std::fclose(stdout) != 0)
        WriteFailed();
    std::exit(status);
}

// Texts are short lines, never longer than the buffer; the buffer holds bytes
// for output, not a NUL-terminated string.
void Say(const char *text) {
    std::string_view line(text);
    if (sizeof outbuf - outlen < line.size())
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
    if (sizeof outbuf - outlen < kLineMax)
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

int main(int argc, char *argv[]) {
    // The program keeps its own buffer; a second one in the C library would only copy.
    (void)std::setvbuf(stdout, nullptr, _IONBF, 0);
    if (argc < 2) {
        DisplayHelp();
        Finish(1);
    }
    InputFile infile;
    if (!OpenFile(infile, argv[1]))
        ErrorExit("Error: Unable to open file for input\n");
    if (IsStandardOutput(infile)) {
        // Standard output is the user's file here, so nothing goes there.
        (void)std::fprintf(stderr, "qmarch: %s: input file is output file\n", argv[1]);
        Finish(1);
    }
    if (GetIdentifier(infile) != 0x0084)
        ErrorExit("Error: Unrecognized file format\n");
    DumpEvents(infile);
    CloseFile(infile);
    Finish(0);
}
