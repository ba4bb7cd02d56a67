// The life of each file qmarch-midi writes: made under a name of its own,
// exclusively, and given its name only once whole, by a hard link where it
// must not replace anything (so that a file that appeared meanwhile is not
// replaced), by a rename where it may; removed if the run is stopped. A
// device or a pipe is written as it is, and a link is written through.
#include "qmarch-midi.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <string>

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
// A pipe whose reader has gone is said as elsewhere, EPIPE.
bool OsWrite(int fileh, const unsigned char *bytes, std::size_t size) {
    while (size > 0) {
        int chunk =
            _write(fileh, bytes, static_cast<unsigned>(std::min<std::size_t>(size, 1 << 30)));
        if (chunk < 0) {
            if (ReaderWentAway())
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
// Gives 0, kThereAlready, or an errno value saying why not.
int OsPublish(const char *temp, const char *path, bool replace) {
    if (MoveFileExA(temp, path, replace ? MOVEFILE_REPLACE_EXISTING : 0))
        return 0;
    DWORD error = GetLastError();
    if (error == ERROR_ALREADY_EXISTS || error == ERROR_FILE_EXISTS)
        return kThereAlready;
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
// hard links fall back on that check. Gives 0, kThereAlready, or an errno
// value saying why not.
int OsPublish(const char *temp, const char *path, bool replace) {
    if (!replace) {
        if (link(temp, path) == 0) {
            (void)unlink(temp);
            return 0;
        }
        if (errno == EEXIST || OsExists(path))
            return kThereAlready;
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

} // namespace

Target TargetFor(const std::string &name) {
    Target target;
    target.name = name;
    target.path = name.empty() ? "" : OsFollowLinks(name);
    return target;
}

int OpenTarget(Target &target) {
    if (target.name.empty())
        target.fileh = 1;
    else if (OsIsDevice(target.path.c_str()))
        target.fileh = OsOpenDevice(target.path.c_str());
    else
        target.fileh = CreateTemp(target);
    return target.fileh == -1 ? errno : 0;
}

int CloseTarget(Target &target, bool whole, bool force) {
    if (target.name.empty())
        return 0;
    int error = 0;
    if (!OsClose(target.fileh) && whole)
        error = errno;
    else if (whole && !target.temp.empty())
        error = OsPublish(target.temp.c_str(), target.path.c_str(), force);
    if ((!whole || error != 0) && !target.temp.empty())
        OsRemove(target.temp.c_str());
    pending = 0;
    return error;
}

int MayWrite(const InputFile &infile, const Target &target, bool force) {
    if (target.name.empty() ? IsStandardOutput(infile) : IsSameFile(infile, target.path.c_str()))
        return kInputIsOutput;
    bool there = !force && !target.name.empty() && OsExists(target.path.c_str()) &&
                 !OsIsDevice(target.path.c_str());
    return there ? kThereAlready : 0;
}

bool WriteTarget(int fileh, const unsigned char *bytes, std::size_t size) {
    return OsWrite(fileh, bytes, size);
}

bool WriteTargetAt(int fileh, std::int64_t offset, const unsigned char *bytes, std::size_t size) {
    return OsWriteAt(fileh, offset, bytes, size);
}

void PrepareOutput() {
    OsBinaryOutput();
    OsOnInterrupt(Interrupted);
}
