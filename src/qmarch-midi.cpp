// qmarch-midi: writes the music of sound resource patch files as Standard
// MIDI Files. The front end: the command line, the files it writes and what it
// says about each song. The events come from the decoder qmarch reads with,
// and the bytes from the MIDI writer.
//
// A track's length comes before its events. A file of the program's own is
// written in one pass and its header written again once the length is known;
// standard output, a device or a pipe cannot go back, so there the song is
// read twice, once to count the bytes its track takes and once to write them.
// Either way memory stays the same whatever the song's size.
#include "qmarch.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <windows.h>
#else
#include <climits>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {

// The platform seam: making, writing and naming the output files.
#ifdef _WIN32
int OsCreate(const char *path) {
    return _open(path, _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY, _S_IREAD | _S_IWRITE);
}
bool OsIsDevice(const char *path) {
    struct _stat64 info;
    return _stat64(path, &info) == 0 && (info.st_mode & (_S_IFCHR | _S_IFIFO)) != 0;
}
int OsOpenDevice(const char *path) {
    return _open(path, _O_WRONLY | _O_BINARY);
}
// The C runtime reports a pipe whose reader has gone as EINVAL, which many
// other faults give too; the system's own error tells them apart.
bool OsWrite(int fileh, const unsigned char *bytes, std::size_t size) {
    while (size > 0) {
        int chunk =
            _write(fileh, bytes, static_cast<unsigned>(std::min<std::size_t>(size, 1 << 30)));
        if (chunk < 0) {
            DWORD error = GetLastError();
            if (errno == EINVAL && (error == ERROR_NO_DATA || error == ERROR_BROKEN_PIPE ||
                                    error == ERROR_PIPE_NOT_CONNECTED))
                errno = EPIPE;
            return false;
        }
        bytes += chunk;
        size -= static_cast<std::size_t>(chunk);
    }
    return true;
}
bool OsWriteAt(int fileh, std::int64_t offset, const unsigned char *bytes, std::size_t size) {
    return _lseeki64(fileh, offset, SEEK_SET) == offset && OsWrite(fileh, bytes, size);
}
bool OsClose(int fileh) {
    return _close(fileh) == 0;
}
bool OsExists(const char *path) {
    return GetFileAttributesA(path) != INVALID_FILE_ATTRIBUTES;
}
void OsRemove(const char *path) {
    (void)_unlink(path);
}
// Gives 0, or an errno value saying why not.
int OsPublish(const char *temp, const char *path, bool replace) {
    if (MoveFileExA(temp, path, replace ? MOVEFILE_REPLACE_EXISTING : 0))
        return 0;
    DWORD error = GetLastError();
    if (error == ERROR_ALREADY_EXISTS || error == ERROR_FILE_EXISTS)
        return EEXIST;
    return error == ERROR_ACCESS_DENIED ? EACCES : EIO;
}
void OsBinaryOutput() {
    (void)_setmode(1, _O_BINARY);
}
std::string OsFollowLinks(const std::string &path) {
    return path;
}
void OsOnInterrupt(void (*handler)(int)) {
    for (int sig : {SIGINT, SIGTERM})
        if (std::signal(sig, handler) == SIG_IGN)
            (void)std::signal(sig, SIG_IGN);
}
// cmd and PowerShell hand a program *.snd as it is: Windows programs expand
// it themselves, into the files of that folder that match (as cmd's dir
// shows them), in order of name. A pattern that matches nothing stays as it
// is, and so fails to open.
void OsAddSongs(std::vector<std::string> &songs, const char *arg) {
    if (std::strpbrk(arg, "*?") == nullptr) {
        songs.emplace_back(arg);
        return;
    }
    std::string folder(arg);
    std::size_t slash = folder.find_last_of("/\\:");
    folder.erase(slash == std::string::npos ? 0 : slash + 1);
    std::vector<std::string> found;
    WIN32_FIND_DATAA match;
    HANDLE search = FindFirstFileA(arg, &match);
    if (search != INVALID_HANDLE_VALUE) {
        do {
            if ((match.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0)
                found.push_back(folder + match.cFileName);
        } while (FindNextFileA(search, &match));
        FindClose(search);
    }
    if (found.empty())
        found.emplace_back(arg);
    std::sort(found.begin(), found.end());
    songs.insert(songs.end(), found.begin(), found.end());
}
#else
int OsCreate(const char *path) {
    return open(path, O_WRONLY | O_CREAT | O_EXCL, 0666);
}
bool OsIsDevice(const char *path) {
    struct stat info;
    return stat(path, &info) == 0 && (S_ISCHR(info.st_mode) || S_ISFIFO(info.st_mode));
}
int OsOpenDevice(const char *path) {
    return open(path, O_WRONLY);
}
bool OsWrite(int fileh, const unsigned char *bytes, std::size_t size) {
    while (size > 0) {
        ssize_t chunk = write(fileh, bytes, size);
        if (chunk < 0 && errno == EINTR)
            continue;
        if (chunk < 0)
            return false;
        bytes += chunk;
        size -= static_cast<std::size_t>(chunk);
    }
    return true;
}
bool OsWriteAt(int fileh, std::int64_t offset, const unsigned char *bytes, std::size_t size) {
    return lseek(fileh, offset, SEEK_SET) == offset && OsWrite(fileh, bytes, size);
}
bool OsClose(int fileh) {
    return close(fileh) == 0;
}
// A link that leads nowhere is there all the same.
bool OsExists(const char *path) {
    struct stat info;
    return lstat(path, &info) == 0;
}
void OsRemove(const char *path) {
    (void)unlink(path);
}
// Without replace, a hard link puts the file in place only where the name is
// free, whatever appeared there since it was checked; file systems without
// hard links fall back on that check.
int OsPublish(const char *temp, const char *path, bool replace) {
    if (!replace) {
        if (link(temp, path) == 0) {
            (void)unlink(temp);
            return 0;
        }
        if (errno == EEXIST || OsExists(path))
            return EEXIST;
    }
    return rename(temp, path) == 0 ? 0 : errno;
}
void OsBinaryOutput() {}
// A file is written where its name leads: through a link, as into
// /dev/stdout, the link stays and what it names is replaced.
std::string OsFollowLinks(const std::string &path) {
    struct stat info;
    char real[PATH_MAX];
    if (lstat(path.c_str(), &info) != 0 || !S_ISLNK(info.st_mode) ||
        realpath(path.c_str(), real) == nullptr)
        return path;
    return real;
}
// A signal ignored when the program started, as in a shell's background
// job, stays ignored.
void OsOnInterrupt(void (*handler)(int)) {
    for (int sig : {SIGINT, SIGTERM, SIGHUP})
        if (std::signal(sig, handler) == SIG_IGN)
            (void)std::signal(sig, SIG_IGN);
}
// The shell has expanded any pattern already.
void OsAddSongs(std::vector<std::string> &songs, const char *arg) {
    songs.emplace_back(arg);
}
#endif

// The file being made, if any: an interrupt must not leave it behind. A
// signal handler may touch only what lives at file scope.
char pendingpath[4096];
volatile std::sig_atomic_t pending = 0;

extern "C" void Interrupted(int sig) {
    if (pending != 0)
        OsRemove(pendingpath);
    (void)std::signal(sig, SIG_DFL);
    (void)std::raise(sig);
}

const char kUsage[] = "Usage: qmarch-midi [-r N] [-f] SONG...\n"
                      "       qmarch-midi [-r N] [-f] -o OUT SONG\n";

void ShowHelp() {
    (void)std::fputs(kUsage, stdout);
    (void)std::fputs(
        "Writes the music of each SONG, a sound resource patch file, as a Standard MIDI\n"
        "File beside it, named SONG.mid.\n"
        "\n"
        "  -r, --rate N      ticks per second, 1 to 1000 (default 60)\n"
        "  -f, --force       replace MIDI files that are there already\n"
        "  -o, --output OUT  write the one SONG's MIDI file as OUT ('-': standard output)\n"
        "      --help        show this help and exit\n"
        "      --version     show the version and exit\n"
        "\n"
        "Exit status: 0 when every song was converted whole, 1 otherwise, 2 for a wrong\n"
        "command line.\n",
        stdout);
}

// Standard output is checked and closed once, at the end of every run that
// gets that far; some file systems report a lost write only then.
[[noreturn]] void Finish(int status) {
    if (std::ferror(stdout) || std::fclose(stdout) != 0) {
        if (errno != EPIPE)
            (void)std::fprintf(stderr, "qmarch-midi: write error: %s\n", std::strerror(errno));
        status = 1;
    }
    std::exit(status);
}

[[noreturn]] void UsageError(const std::string &what) {
    (void)std::fprintf(stderr, "qmarch-midi: %s\n%sTry 'qmarch-midi --help' for more.\n",
                       what.c_str(), kUsage);
    std::exit(2);
}

struct Options {
    unsigned rate = 60;
    bool force = false;
    const char *output = nullptr; // -o: the one song's MIDI file; "-" is standard output
    std::vector<std::string> songs;
};

unsigned Rate(const char *text) {
    std::string digits(text);
    unsigned rate = 0;
    if (!digits.empty() && digits.size() <= 4 &&
        digits.find_first_not_of("0123456789") == std::string::npos)
        rate = static_cast<unsigned>(std::stoul(digits));
    if (rate < 1 || rate > 1000)
        UsageError("invalid rate '" + digits +
                   "': a whole number of ticks per second from 1 to 1000");
    return rate;
}

// Takes one option, by its short letter, with its value if it takes one.
void SetOption(Options &options, char letter, const char *value) {
    switch (letter) {
    case 'r':
        options.rate = Rate(value);
        break;
    case 'o':
        options.output = value;
        break;
    case 'f':
        options.force = true;
        break;
    case 'h':
        ShowHelp();
        Finish(0);
    default:
        (void)std::fputs("qmarch-midi " QMARCH_VERSION "\n", stdout);
        Finish(0);
    }
}

struct LongOption {
    const char *name;
    char letter;
};
// The letters of --help and --version are theirs alone: -h and -V are no options.
constexpr LongOption kLongOptions[] = {
    {"rate", 'r'}, {"output", 'o'}, {"force", 'f'}, {"help", 'h'}, {"version", 'V'}};

bool TakesValue(char letter) {
    return letter == 'r' || letter == 'o';
}

// The value of an option whose word ends at `rest`: the rest of the word, or
// the next word.
const char *Value(const char *rest, int argc, char *argv[], int &i, const char *option) {
    if (*rest != '\0')
        return rest;
    if (++i == argc)
        UsageError(std::string("option '") + option + "' needs a value");
    return argv[i];
}

void TakeLongOption(Options &options, const char *arg, int argc, char *argv[], int &i) {
    std::string name(arg + 2);
    const char *glued = std::strchr(arg, '=');
    name.erase(std::min(name.size(), name.find('=')));
    for (const LongOption &option : kLongOptions) {
        if (name != option.name)
            continue;
        if (!TakesValue(option.letter) && glued != nullptr)
            UsageError("option '--" + name + "' takes no value");
        const char *value = nullptr;
        if (TakesValue(option.letter))
            value = glued != nullptr ? glued + 1 : Value("", argc, argv, i, arg);
        SetOption(options, option.letter, value);
        return;
    }
    UsageError(std::string("unknown option '") + arg + "'");
}

// Short options may share a word (-fr 30), and a value may be glued to its
// option (-r30).
void TakeShortOptions(Options &options, const char *arg, int argc, char *argv[], int &i) {
    for (const char *letter = arg + 1; *letter != '\0'; ++letter) {
        if (*letter == 'f') {
            SetOption(options, 'f', nullptr);
        } else if (TakesValue(*letter)) {
            std::string option = std::string("-") + *letter;
            SetOption(options, *letter, Value(letter + 1, argc, argv, i, option.c_str()));
            return;
        } else {
            UsageError(std::string("unknown option '-") + *letter + "'");
        }
    }
}

// Options may come before, between or after the songs, as with most tools;
// "--" ends them, and "-" alone is a song's name.
Options ParseCommandLine(int argc, char *argv[]) {
    Options options;
    bool ended = false;
    for (int i = 1; i < argc; ++i) {
        const char *arg = argv[i];
        if (ended || arg[0] != '-' || arg[1] == '\0')
            OsAddSongs(options.songs, arg);
        else if (std::strcmp(arg, "--") == 0)
            ended = true;
        else if (arg[1] == '-')
            TakeLongOption(options, arg, argc, argv, i);
        else
            TakeShortOptions(options, arg, argc, argv, i);
    }
    if (options.songs.empty())
        UsageError("no SONG given");
    if (options.output != nullptr && options.songs.size() > 1)
        UsageError("-o writes the MIDI file of one SONG, not " +
                   std::to_string(options.songs.size()));
    return options;
}

// Says something about a song on standard error, after the program's name
// and the song's.
void Tell(const std::string &song, const std::string &what) {
    (void)std::fprintf(stderr, "qmarch-midi: %s: %s\n", song.c_str(), what.c_str());
}

void TellThere(const std::string &song, const std::string &path) {
    Tell(song, path + " is there already: not replaced without -f");
}

std::string Count(std::uint64_t n, const char *thing) {
    return std::to_string(n) + " " + thing + (n == 1 ? "" : "s");
}

// What one pass over a song's events found: how many it read, what stopped
// it, where, and the track it made.
struct Pass {
    std::uint64_t events = 0;
    Found found = kEvent;
    unsigned char statusbyte = 0;
    std::int64_t offset = 0;
    int error = 0; // errno, when a read failed
    MidiTrack track;
};

// Every event from the start of the stream to its end, its fault or the
// limit, then the track's end, into out.
Pass PutEvents(InputFile &infile, MidiOutput &out, std::uint64_t limit) {
    Pass pass;
    if (!SeekFile(infile, kEventsOffset)) {
        pass.found = kCannotSeek;
        return pass;
    }
    // Counted in locals of the loop's own, which no byte written can change.
    Event event{};
    std::uint64_t events = 0;
    Found found = kEvent;
    while (events < limit && (found = ReadEvent(infile, event)) == kEvent) {
        PutEvent(out, pass.track, event);
        ++events;
    }
    pass.events = events;
    pass.found = found;
    pass.error = errno;
    pass.statusbyte = event.statusbyte;
    pass.offset = Position(infile);
    PutEnd(out, pass.track);
    FlushMidi(out);
    return pass;
}

std::string FaultText(const Pass &pass) {
    std::string text = kFaultWords[pass.found];
    if (NamesStatusByte(pass.found)) {
        char hex[8];
        (void)std::snprintf(hex, sizeof hex, " %X", static_cast<unsigned>(pass.statusbyte));
        text += hex;
    }
    if (pass.found != kCannotSeek)
        text += " at offset " + std::to_string(pass.offset);
    if (pass.found == kCannotRead)
        text += std::string(" (") + std::strerror(pass.error) + ")";
    return text;
}

// Where the MIDI file goes: standard output; a device or a pipe, such as
// /dev/null, written as it is; or a file, made under a name of its own beside
// the one it will have, and given that name only once whole.
struct Target {
    std::string name; // as given, for what is said; empty: standard output
    std::string path; // where it is written, links followed
    std::string temp; // empty: written where it is
    int fileh = -1;
};

// Makes the file that becomes the target once whole, under a name of its
// own, taken only where none is: a run beside this one, or one that was
// stopped, may have left one.
int CreateTemp(Target &target) {
    for (int n = 0; n < 100; ++n) {
        target.temp = target.path + ".tmp" + (n == 0 ? "" : std::to_string(n));
        int fileh = OsCreate(target.temp.c_str());
        if (fileh != -1 && target.temp.size() < sizeof pendingpath) {
            target.temp.copy(pendingpath, target.temp.size());
            pendingpath[target.temp.size()] = '\0';
            pending = 1;
        }
        if (fileh != -1)
            return fileh;
        if (errno != EEXIST)
            break;
    }
    target.temp.clear();
    return -1;
}

bool OpenTarget(Target &target, const std::string &song) {
    if (target.name.empty())
        target.fileh = 1;
    else if (OsIsDevice(target.path.c_str()))
        target.fileh = OsOpenDevice(target.path.c_str());
    else
        target.fileh = CreateTemp(target);
    if (target.fileh == -1)
        Tell(song, "cannot write " + target.name + ": " + std::strerror(errno));
    return target.fileh != -1;
}

// Puts a whole file in place; a file that is not whole goes.
bool CloseTarget(Target &target, const std::string &song, bool whole, bool force) {
    if (target.name.empty())
        return whole;
    int error = 0;
    if (!OsClose(target.fileh) && whole)
        error = errno;
    else if (whole && !target.temp.empty())
        error = OsPublish(target.temp.c_str(), target.path.c_str(), force);
    if (error == EEXIST)
        TellThere(song, target.name);
    else if (error != 0)
        Tell(song, "cannot write " + target.name + ": " + std::strerror(error));
    if ((!whole || error != 0) && !target.temp.empty())
        OsRemove(target.temp.c_str());
    pending = 0;
    return whole && error == 0;
}

// Whether the song may be written where asked: never over itself, nor over
// a file that is there without -f.
bool MayWrite(const InputFile &infile, const std::string &song, const Target &target, bool force) {
    bool same =
        target.name.empty() ? IsStandardOutput(infile) : IsSameFile(infile, target.path.c_str());
    if (same)
        Tell(song, "input file is output file");
    bool there = !force && !target.name.empty() && OsExists(target.path.c_str()) &&
                 !OsIsDevice(target.path.c_str());
    if (!same && there)
        TellThere(song, target.name);
    return !same && !there;
}

void StartOutput(MidiOutput &out, int fileh) {
    out.fileh = fileh;
    out.error = 0;
    out.count = 0;
    out.len = 0;
}

// Whether every byte was written; says why not.
bool WroteAll(const MidiOutput &out, const Target &target, const std::string &song) {
    if (out.error != 0 && !target.name.empty())
        Tell(song, "cannot write " + target.name + ": " + std::strerror(out.error));
    else if (out.error != 0 && out.error != EPIPE)
        (void)std::fprintf(stderr, "qmarch-midi: write error: %s\n", std::strerror(out.error));
    return out.error == 0;
}

// Whether what a pass read makes a MIDI file; says why not.
bool MakesAFile(const Pass &pass, std::uint64_t length, const std::string &song) {
    if (pass.events == 0)
        Tell(song,
             FaultText(pass) +
                 (pass.found == kCannotSeek ? "" : ": no MIDI file, as no event comes before it"));
    else if (length + kTempoSize > kLongestTrack)
        Tell(song,
             "too long for a MIDI file, whose track holds at most 4 GiB: no MIDI file written");
    return pass.events != 0 && length + kTempoSize <= kLongestTrack;
}

// A file of the program's own: the events in one pass, after a header whose
// length is written again once known.
bool WriteOnce(InputFile &infile, MidiOutput &out, const Target &target, unsigned rate,
               const std::string &song, Pass &pass) {
    StartOutput(out, target.fileh);
    PutHeader(out, rate, 0);
    pass = PutEvents(infile, out, UINT64_MAX);
    std::uint64_t length = out.count - kHeaderSize;
    if (!WroteAll(out, target, song) || !MakesAFile(pass, length, song))
        return false;
    StartOutput(out, -1);
    PutHeader(out, rate, length);
    if (!OsWriteAt(target.fileh, 0, out.buffer, out.len))
        out.error = errno;
    return WroteAll(out, target, song);
}

// Standard output, a device or a pipe: a first pass counts the track's bytes,
// and the second writes the events the first counted, and no more, so that a
// song whose fault the first met need not be read as far again. One that
// changed in between would not fit the length the header gave.
bool WriteTwice(InputFile &infile, MidiOutput &out, const Target &target, unsigned rate,
                const std::string &song, Pass &pass) {
    StartOutput(out, -1);
    pass = PutEvents(infile, out, UINT64_MAX);
    std::uint64_t length = out.count;
    if (!MakesAFile(pass, length, song))
        return false;
    StartOutput(out, target.fileh);
    PutHeader(out, rate, length);
    Pass written = PutEvents(infile, out, pass.events);
    bool same = written.events == pass.events && written.track.left == pass.track.left &&
                out.count == kHeaderSize + length;
    if (!WroteAll(out, target, song))
        return false;
    if (!same && written.found == kCannotRead)
        Tell(song, FaultText(written) + ": no MIDI file written");
    else if (!same)
        Tell(song, "changed while it was read: no MIDI file written");
    return same;
}

// Converts a song whose file is open, once it may be written.
bool ConvertOpen(InputFile &infile, MidiOutput &out, Target &target, const Options &options,
                 const std::string &song) {
    int id = GetIdentifier(infile);
    if (infile.failed || id != kIdentifier) {
        Tell(song, infile.failed
                       ? std::string(kFaultWords[kCannotRead]) + " (" + std::strerror(errno) + ")"
                       : kFaultWords[kNotASong]);
        return false;
    }
    if (!OpenTarget(target, song))
        return false;
    Pass pass;
    bool written = target.temp.empty() ? WriteTwice(infile, out, target, options.rate, song, pass)
                                       : WriteOnce(infile, out, target, options.rate, song, pass);
    if (!CloseTarget(target, song, written, options.force))
        return false;
    if (pass.track.left > 0)
        Tell(song,
             Count(pass.track.left, "event") +
                 " with a value of 128 or more, which no MIDI instrument can play, left out of"
                 " the MIDI file");
    if (pass.found != kEnd)
        Tell(song,
             FaultText(pass) + ": the MIDI file is incomplete, with only the events before it");
    return pass.found == kEnd && pass.track.left == 0;
}

// Converts one song; true when it was converted whole.
bool Convert(const std::string &song, const Options &options, InputFile &infile, MidiOutput &out) {
    if (!OpenFile(infile, song.c_str())) {
        Tell(song, std::string(kFaultWords[kCannotOpen]) + " (" + std::strerror(errno) + ")");
        return false;
    }
    Target target;
    if (options.output == nullptr)
        target.name = song + ".mid";
    else if (std::strcmp(options.output, "-") != 0)
        target.name = options.output;
    target.path = target.name.empty() ? "" : OsFollowLinks(target.name);
    bool whole = MayWrite(infile, song, target, options.force) &&
                 ConvertOpen(infile, out, target, options, song);
    CloseFile(infile);
    return whole;
}

} // namespace

void FlushMidi(MidiOutput &out) {
    if (out.fileh != -1 && out.error == 0 && !OsWrite(out.fileh, out.buffer, out.len))
        out.error = errno;
    out.count += out.len;
    out.len = 0;
}

int main(int argc, char *argv[]) {
    Options options = ParseCommandLine(argc, argv);
    OsBinaryOutput();
    OsOnInterrupt(Interrupted);
    InputFile infile;
    MidiOutput out;
    int status = 0;
    for (const std::string &song : options.songs)
        if (!Convert(song, options, infile, out))
            status = 1;
    Finish(status);
}
