// The file reader: opening the input, its identifier, and byte-wise reading
// through a buffer whose position is what seeks act on.
#include "qmarch.h"

#include <cstdio>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <sys/types.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {

// The platform seam: the handle operations the reader needs, with 64-bit
// positions on both sides so that files over 4 GiB work.
#ifdef _WIN32
int OsOpen(const char *path) {
    return _open(path, _O_RDONLY | _O_BINARY);
}
bool OsIsDirectory(int fileh) {
    struct _stat64 info;
    return _fstat64(fileh, &info) == 0 && (info.st_mode & _S_IFDIR) != 0;
}
std::int64_t OsRead(int fileh, unsigned char *buffer, unsigned size) {
    return _read(fileh, buffer, size);
}
std::int64_t OsSeek(int fileh, std::int64_t offset, int origin) {
    return _lseeki64(fileh, offset, origin);
}
void OsClose(int fileh) {
    _close(fileh);
}
#else
int OsOpen(const char *path) {
    return open(path, O_RDONLY);
}
bool OsIsDirectory(int fileh) {
    struct stat info;
    return fstat(fileh, &info) == 0 && S_ISDIR(info.st_mode);
}
std::int64_t OsRead(int fileh, unsigned char *buffer, unsigned size) {
    return read(fileh, buffer, size);
}
std::int64_t OsSeek(int fileh, std::int64_t offset, int origin) {
    return lseek(fileh, offset, origin);
}
void OsClose(int fileh) {
    close(fileh);
}
#endif

// One file is open at a time, so the buffer is the reader's own. The handle
// stands at bufstart + buflen; the reader's position is bufstart + bufpos.
unsigned char buffer[1 << 16];
std::size_t bufpos;
std::size_t buflen;
std::int64_t bufstart;

bool Refill(int fileh) {
    std::int64_t bytesread = OsRead(fileh, buffer, sizeof buffer);
    if (bytesread < 0)
        ErrorExit("Error: Unable to read sound events\n");
    bufstart += static_cast<std::int64_t>(buflen);
    bufpos = 0;
    buflen = static_cast<std::size_t>(bytesread);
    return bytesread > 0;
}

} // namespace

int OpenFile(const char *path) {
    int fileh = OsOpen(path);
    if (fileh != -1 && OsIsDirectory(fileh)) {
        OsClose(fileh);
        return -1;
    }
    bufpos = buflen = 0;
    bufstart = 0;
    return fileh;
}

void CloseFile(int fileh) {
    OsClose(fileh);
}

std::int64_t SeekFile(int fileh, std::int64_t offset, int origin) {
    // Running status steps back over the byte just read, which is always still
    // in the buffer: that step costs no system call.
    if (origin == SEEK_CUR && offset <= 0 && static_cast<std::size_t>(-offset) <= bufpos) {
        bufpos -= static_cast<std::size_t>(-offset);
        return bufstart + static_cast<std::int64_t>(bufpos);
    }
    if (origin == SEEK_CUR)
        offset -= static_cast<std::int64_t>(buflen - bufpos);
    bufpos = buflen = 0;
    bufstart = OsSeek(fileh, offset, origin);
    return bufstart;
}

int GetIdentifier(int fileh) {
    SeekFile(fileh, 0, SEEK_SET);
    int low = ReadChar(fileh);
    int high = ReadChar(fileh);
    if (low == -1 || high == -1)
        return -1;
    return low | high << 8;
}

int ReadChar(int fileh) {
    if (bufpos == buflen && !Refill(fileh))
        return -1;
    return buffer[bufpos++];
}
