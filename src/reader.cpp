// The file reader: opening the input, its identifier, and byte-wise reading
// through the input file's buffer.
#include "qmarch.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {

// The platform seam: the handle operations the reader needs, with 64-bit
// positions on both sides so that files over 4 GiB work.
#ifdef _WIN32
// Windows opens no folder, and says access denied; nor any name with a * or
// a ?, which no file can have, and says invalid argument. Each is said as
// elsewhere.
int OsOpen(const char *path) {
    int fileh = _open(path, _O_RDONLY | _O_BINARY);
    if (fileh != -1)
        return fileh;
    DWORD attributes = GetFileAttributesA(path);
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0)
        errno = EISDIR;
    else if (std::strpbrk(path, "*?") != nullptr)
        errno = ENOENT;
    return -1;
}
bool OsIsDirectory(int fileh) {
    struct _stat64 info;
    return _fstat64(fileh, &info) == 0 && (info.st_mode & _S_IFDIR) != 0;
}
std::int64_t OsRead(int fileh, unsigned char *buffer, unsigned size) {
    return _read(fileh, buffer, size);
}
std::int64_t OsSeek(int fileh, std::int64_t offset) {
    return _lseeki64(fileh, offset, SEEK_SET);
}
void OsClose(int fileh) {
    _close(fileh);
}
// A file is known by its volume's serial number and its identifier on the
// volume. Wine gives no volume (serial 0) for a standard handle inherited
// from a Unix file, and only the inode for its identifier; there the file's
// size, link count and times must agree too, which two files that merely share
// an inode number on different file systems practically never do.
struct OsFileFacts {
    FILE_ID_INFO id;
    FILE_BASIC_INFO times;
    FILE_STANDARD_INFO size;
};
template <typename Info> bool OsGetInfo(HANDLE file, FILE_INFO_BY_HANDLE_CLASS kind, Info &info) {
    return GetFileInformationByHandleEx(file, kind, &info, sizeof info) != 0;
}
bool OsGetFacts(HANDLE file, OsFileFacts &facts) {
    return OsGetInfo(file, FileIdInfo, facts.id) && OsGetInfo(file, FileBasicInfo, facts.times) &&
           OsGetInfo(file, FileStandardInfo, facts.size);
}
bool OsSameFacts(const OsFileFacts &in, const OsFileFacts &out) {
    if (std::memcmp(&in.id.FileId, &out.id.FileId, sizeof in.id.FileId) != 0)
        return false;
    if (in.id.VolumeSerialNumber != 0 && out.id.VolumeSerialNumber != 0)
        return in.id.VolumeSerialNumber == out.id.VolumeSerialNumber;
    return in.times.CreationTime.QuadPart == out.times.CreationTime.QuadPart &&
           in.times.LastWriteTime.QuadPart == out.times.LastWriteTime.QuadPart &&
           in.times.ChangeTime.QuadPart == out.times.ChangeTime.QuadPart &&
           in.size.EndOfFile.QuadPart == out.size.EndOfFile.QuadPart &&
           in.size.NumberOfLinks == out.size.NumberOfLinks;
}
bool OsIsSameFile(int fileh, const char *path) {
    // Opened for nothing but its facts, sharing everything, so that it
    // disturbs no one who has it open.
    HANDLE other = CreateFileA(path, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                               nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (other == INVALID_HANDLE_VALUE)
        return false;
    OsFileFacts in;
    OsFileFacts out;
    bool same = OsGetFacts(other, out) &&
                OsGetFacts(reinterpret_cast<HANDLE>(_get_osfhandle(fileh)), in) &&
                OsSameFacts(in, out);
    CloseHandle(other);
    return same;
}
// The C runtime reports a pipe whose reader has gone as EINVAL, which many
// other faults give too; the system's own error tells them apart.
bool OsReaderWentAway() {
    DWORD error = GetLastError();
    return errno == EPIPE ||
           (errno == EINVAL && (error == ERROR_NO_DATA || error == ERROR_BROKEN_PIPE ||
                                error == ERROR_PIPE_NOT_CONNECTED));
}
bool OsIsStandardOutput(int fileh) {
    HANDLE output = GetStdHandle(STD_OUTPUT_HANDLE);
    OsFileFacts in;
    OsFileFacts out;
    return output != INVALID_HANDLE_VALUE && output != nullptr &&
           GetFileType(output) == FILE_TYPE_DISK && OsGetFacts(output, out) &&
           OsGetFacts(reinterpret_cast<HANDLE>(_get_osfhandle(fileh)), in) && OsSameFacts(in, out);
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
std::int64_t OsSeek(int fileh, std::int64_t offset) {
    return lseek(fileh, offset, SEEK_SET);
}
void OsClose(int fileh) {
    close(fileh);
}
// A file or a pipe is known by its device and its inode, a block device by
// the device it names, whatever node it was opened through. A character
// device, such as a terminal or /dev/null, reads back nothing it was given.
bool OsSame(const struct stat &in, const struct stat &out) {
    if ((in.st_mode & S_IFMT) != (out.st_mode & S_IFMT))
        return false;
    if (S_ISBLK(out.st_mode))
        return in.st_rdev == out.st_rdev;
    return (S_ISREG(out.st_mode) || S_ISFIFO(out.st_mode)) && in.st_dev == out.st_dev &&
           in.st_ino == out.st_ino;
}
bool OsReaderWentAway() {
    return errno == EPIPE;
}
bool OsIsStandardOutput(int fileh) {
    struct stat in;
    struct stat out;
    return fstat(STDOUT_FILENO, &out) == 0 && fstat(fileh, &in) == 0 && OsSame(in, out);
}
bool OsIsSameFile(int fileh, const char *path) {
    struct stat in;
    struct stat out;
    return stat(path, &out) == 0 && fstat(fileh, &in) == 0 && OsSame(in, out);
}
#endif

} // namespace

int ReadNextBuffer(InputFile &infile) {
    infile.bufstart += static_cast<std::int64_t>(infile.buflen);
    infile.bufpos = infile.buflen = 0;
    std::int64_t bytesread = OsRead(infile.fileh, infile.buffer, sizeof infile.buffer);
    if (bytesread <= 0) {
        infile.failed = bytesread < 0;
        return -1;
    }
    infile.buflen = static_cast<std::size_t>(bytesread);
    return infile.buffer[infile.bufpos++];
}

bool OpenFile(InputFile &infile, const char *path) {
    infile.fileh = OsOpen(path);
    if (infile.fileh != -1 && OsIsDirectory(infile.fileh)) {
        OsClose(infile.fileh);
        infile.fileh = -1;
        errno = EISDIR;
    }
    infile.failed = false;
    infile.bufstart = 0;
    infile.bufpos = infile.buflen = 0;
    return infile.fileh != -1;
}

bool IsStandardOutput(const InputFile &infile) {
    // Where standard output was closed, the input takes its number, opened for
    // reading only: writing the listing then fails as it should.
    return infile.fileh != 1 && OsIsStandardOutput(infile.fileh);
}

bool ReaderWentAway() {
    return OsReaderWentAway();
}

bool CloseStandardOutput() {
    return !std::ferror(stdout) && std::fclose(stdout) == 0;
}

bool IsSameFile(const InputFile &infile, const char *path) {
    return OsIsSameFile(infile.fileh, path);
}

void CloseFile(InputFile &infile) {
    OsClose(infile.fileh);
    infile.fileh = -1;
}

bool SeekFile(InputFile &infile, std::int64_t offset) {
    infile.bufpos = infile.buflen = 0;
    infile.failed = false;
    infile.bufstart = offset;
    return OsSeek(infile.fileh, offset) != -1;
}

int GetIdentifier(InputFile &infile) {
    SeekFile(infile, 0);
    int low = ReadChar(infile);
    int high = ReadChar(infile);
    if (low == -1 || high == -1)
        return -1;
    return low | high << 8;
}

// The byte just read is always still in the buffer, since the buffer is
// refilled only when a byte is asked for, so stepping back costs no system
// call.
void UnreadChar(InputFile &infile) {
    --infile.bufpos;
}
