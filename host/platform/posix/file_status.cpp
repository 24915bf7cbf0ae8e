// The status query of the watched file, on POSIX systems: modification time in nanoseconds, size
// and identity.
#include <cerrno>
#include <cstdint>

#include <sys/stat.h>

#include "platform/platform_files.h"
#include "files.h"

// Makes one stat call and writes the outputs only once it has succeeded; platform_file_stamp
// converts the time identically.
int platform_file_mtime(const char* path, uint64_t* mtime, FileKind* kind)
{
    struct stat status;
    // The EIO fallback keeps a failure from returning 0, which means success.
    if (stat(path, &status) != 0) return errno != 0 ? errno : EIO;
    // Kept signed so that a time before 1970 becomes 0 instead of wrapping to a huge value; 2 s
    // and 5 ns give 2000000005.
    const int64_t seconds = static_cast<int64_t>(status.st_mtim.tv_sec);
    *mtime =
        seconds < 0 ? 0 : static_cast<uint64_t>(seconds) * 1000000000u + static_cast<uint64_t>(status.st_mtim.tv_nsec);
    *kind = file_kind_of(status.st_mode);
    return 0;
}

int platform_file_stamp(const char* path, FileStamp* stamp, FileKind* kind)
{
    struct stat status;
    if (stat(path, &status) != 0) return errno != 0 ? errno : EIO;
    const int64_t seconds = static_cast<int64_t>(status.st_mtim.tv_sec);
    stamp->mtime =
        seconds < 0 ? 0 : static_cast<uint64_t>(seconds) * 1000000000u + static_cast<uint64_t>(status.st_mtim.tv_nsec);
    stamp->size = status.st_size < 0 ? 0 : static_cast<uint64_t>(status.st_size);
    // Inode numbers are unique only within one device, so both are needed to identify a file.
    stamp->volume = static_cast<uint64_t>(status.st_dev);
    stamp->file_id = static_cast<uint64_t>(status.st_ino);
    *kind = file_kind_of(status.st_mode);
    return 0;
}
