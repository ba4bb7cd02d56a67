// qmarch-midi: writes the music of sound resource patch files as Standard
// MIDI Files. The front end: the command line, its usage errors, and main.
#include "qmarch-midi.h"

#include <getopt.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#endif

namespace {

// The platform seam: the songs a word of the command line names.
#ifdef _WIN32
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
// The shell has expanded any pattern already.
void OsAddSongs(std::vector<std::string> &songs, const char *arg) {
    songs.emplace_back(arg);
}
#endif

const char kUsage[] = "Usage: qmarch-midi [-r N] [-l N] [-c LIST] [-f] SONG...\n"
                      "       qmarch-midi [-r N] [-l N] [-c LIST] [-f] -o OUT SONG\n";

void ShowHelp() {
    (void)std::fputs(kUsage, stdout);
    (void)std::printf(
        "Writes the music of each SONG, a sound resource patch file, as a Standard MIDI\n"
        "File beside it, named SONG.mid.\n"
        "\n"
        "  -r, --rate N      ticks per second, %u to %u (default %u)\n"
        "  -l, --loops N     play the song through N times, %u to %u (default %u), and\n"
        "                    mark its first pass with loopStart and loopEnd markers\n"
        "  -c, --channels LIST\n"
        "                    only the events of these channels, 0 to 15, as the listing\n"
        "                    numbers them (0,2-4); the others' time goes to the next kept\n"
        "  -f, --force       replace MIDI files that are there already\n"
        "  -o, --output OUT  write the one SONG's MIDI file as OUT ('-': standard output)\n"
        "      --help        show this help and exit\n"
        "      --version     show the version and exit\n"
        "\n"
        "Exit status: 0 when every song was converted whole, 1 otherwise, 2 for a wrong\n"
        "command line.\n",
        kRateMin, kRateMax, kRateDefault, kLoopsMin, kLoopsMax, kLoopsMin);
}

// Every run that gets this far ends here.
[[noreturn]] void Finish(int status) {
    if (!CloseStandardOutput()) {
        TellWriteError(errno);
        status = 1;
    }
    std::exit(status);
}

[[noreturn]] void UsageError(const std::string &what) {
    (void)std::fprintf(stderr, "qmarch-midi: %s\n%sTry 'qmarch-midi --help' for more.\n",
                       what.c_str(), kUsage);
    std::exit(2);
}

// A whole number from min to max, of up to four digits, which no conversion
// can overflow; 0 for any other word.
unsigned WholeNumber(const char *text, unsigned min, unsigned max) {
    std::string digits(text);
    unsigned long number = 0;
    if (digits.empty() || digits.size() > 4 ||
        digits.find_first_not_of("0123456789") != std::string::npos ||
        (number = std::strtoul(text, nullptr, 10)) < min || number > max)
        return 0;
    return static_cast<unsigned>(number);
}

unsigned Rate(const char *text) {
    unsigned rate = WholeNumber(text, kRateMin, kRateMax);
    if (rate == 0)
        UsageError(std::string("invalid rate '") + text +
                   "': a whole number of ticks per second from " + std::to_string(kRateMin) +
                   " to " + std::to_string(kRateMax));
    return rate;
}

unsigned Loops(const char *text) {
    unsigned loops = WholeNumber(text, kLoopsMin, kLoopsMax);
    if (loops == 0)
        UsageError(std::string("invalid loop count '") + text +
                   "': a whole number of passes from " + std::to_string(kLoopsMin) + " to " +
                   std::to_string(kLoopsMax));
    return loops;
}

// The channels of a list such as 0,2-4: channels as the listing numbers
// them, alone or as a range, separated by commas.
std::uint16_t Channels(const char *text) {
    std::string list(text);
    auto wrong = [&list](const std::string &why) {
        UsageError("invalid channel list '" + list + "': " + why);
    };
    auto channel = [&wrong](const std::string &word) {
        if (word.empty())
            wrong("a channel is missing");
        if (word.size() > 2 || word.find_first_not_of("0123456789") != std::string::npos ||
            std::stoi(word) > 15)
            wrong("'" + word + "' is not a channel, 0 to 15");
        return std::stoi(word);
    };
    std::uint16_t channels = 0;
    std::size_t at = 0;
    do {
        std::size_t end = std::min(list.find(',', at), list.size());
        std::string item = list.substr(at, end - at);
        std::size_t dash = item.find('-');
        int first = channel(item.substr(0, dash));
        int last = dash == std::string::npos ? first : channel(item.substr(dash + 1));
        if (last < first)
            wrong("the range " + item + " runs backwards");
        for (int n = first; n <= last; ++n)
            channels = static_cast<std::uint16_t>(channels | 1U << n);
        at = end + 1;
    } while (at <= list.size());
    return channels;
}

// --help and --version have no letters: -h and -V are no options.
enum : int { kHelp = 0x100, kVersion };
const option kLongOptions[] = {
    {"rate", required_argument, nullptr, 'r'},     {"loops", required_argument, nullptr, 'l'},
    {"channels", required_argument, nullptr, 'c'}, {"output", required_argument, nullptr, 'o'},
    {"force", no_argument, nullptr, 'f'},          {"help", no_argument, nullptr, kHelp},
    {"version", no_argument, nullptr, kVersion},   {nullptr, 0, nullptr, 0}};

// getopt_long takes any unambiguous start of a long option's name as the
// option; only a whole name is taken here, so that an option added later
// cannot change what an old command line means.
const option *LongOption(const char *word) {
    std::string name(word + 2, std::strcspn(word + 2, "="));
    for (const option &candidate : kLongOptions)
        if (candidate.name != nullptr && name == candidate.name)
            return &candidate;
    UsageError(std::string("unknown option '") + word + "'");
}

// What is wrong with a long option that getopt_long turned down.
[[noreturn]] void WrongLongOption(const char *word) {
    const option *known = LongOption(word);
    if (known->has_arg == no_argument && std::strchr(word, '=') != nullptr)
        UsageError(std::string("option '--") + known->name + "' takes no value");
    UsageError(std::string("option '") + word + "' needs a value");
}

// Takes one option, or a song, as getopt_long handed it over; longword is
// the word a long option came in, and null for the rest.
void TakeOption(Options &options, std::vector<std::string> &songs, int letter,
                const char *longword) {
    switch (letter) {
    case 1:
        OsAddSongs(songs, optarg);
        break;
    case 'r':
        options.rate = Rate(optarg);
        break;
    case 'l':
        options.loops = Loops(optarg);
        break;
    case 'c':
        options.channels = Channels(optarg);
        break;
    case 'o':
        options.output = optarg;
        break;
    case 'f':
        options.force = true;
        break;
    case kHelp:
        ShowHelp();
        Finish(0);
    case kVersion:
        (void)std::fputs("qmarch-midi " QMARCH_VERSION "\n", stdout);
        Finish(0);
    default:
        if (longword != nullptr)
            WrongLongOption(longword);
        if (letter == ':')
            UsageError(std::string("option '-") + static_cast<char>(optopt) + "' needs a value");
        UsageError(std::string("unknown option '-") + static_cast<char>(optopt) + "'");
    }
}

// Options may come before, between or after the songs, as with most tools;
// short ones may share a word (-fr 30) and take a value glued on (-r30);
// "--" ends them, and "-" alone is a song's name. The leading "-" of the
// option string hands over each song in its place, whatever POSIXLY_CORRECT
// says; the ":" tells a missing value from an unknown option.
Options ParseCommandLine(int argc, char *argv[], std::vector<std::string> &songs) {
    Options options;
    opterr = 0;
    for (;;) {
        const char *word = optind < argc ? argv[optind] : "";
        bool longword = std::strncmp(word, "--", 2) == 0 && word[2] != '\0';
        int letter = getopt_long(argc, argv, "-:r:l:c:o:f", kLongOptions, nullptr);
        if (letter == -1 && optind < argc && std::strcmp(word, "--") != 0) {
            // musl ends the options at "-" alone, which is a song here.
            OsAddSongs(songs, argv[optind++]);
            continue;
        }
        if (letter == -1)
            break;
        if (longword)
            LongOption(word);
        TakeOption(options, songs, letter, longword ? word : nullptr);
    }
    for (; optind < argc; ++optind)
        OsAddSongs(songs, argv[optind]);
    if (songs.empty())
        UsageError("no SONG given");
    if (options.output != nullptr && songs.size() > 1)
        UsageError("-o writes the MIDI file of one SONG, not " + std::to_string(songs.size()));
    return options;
}

} // namespace

int main(int argc, char *argv[]) {
    std::vector<std::string> songs;
    Options options = ParseCommandLine(argc, argv, songs);
    PrepareOutput();
    InputFile infile;
    MidiOutput out;
    int status = 0;
    for (const std::string &song : songs)
        if (!Convert(song, options, infile, out))
            status = 1;
    Finish(status);
}
