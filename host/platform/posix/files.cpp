// Opening the watched shader file and creating new files, on POSIX systems. Needs nothing of the
// window system: the X11 layer, the tools and the tests link it alike (intro_posix_files).
#include <cerrno>
#include <cstdio>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/platform_files.h"
#include "files.h"

FileKind file_kind_of(mode_t mode)
{
    if (S_ISREG(mode)) return FILE_KIND_REGULAR;
    if (S_ISDIR(mode)) return FILE_KIND_DIRECTORY;
    if (S_ISFIFO(mode)) return FILE_KIND_FIFO;
    if (S_ISSOCK(mode)) return FILE_KIND_SOCKET;
    if (S_ISCHR(mode) || S_ISBLK(mode)) return FILE_KIND_DEVICE;
    return FILE_KIND_OTHER;
}

std::FILE* platform_open_regular_file(const char* path, int* error, FileKind* kind)
{
    // Non-blocking, so that a FIFO without writer or a device that waits opens at once (or fails);
    // no controlling terminal from a terminal device. What was opened is then examined itself.
    const int fd = open(path, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        *error = errno != 0 ? errno : EIO;
        return nullptr;
    }
    struct stat status;
    if (fstat(fd, &status) != 0) {
        *error = errno != 0 ? errno : EIO;
        close(fd);
        return nullptr;
    }
    if (!S_ISREG(status.st_mode)) {
        *error = 0;
        *kind = file_kind_of(status.st_mode);
        close(fd);
        return nullptr;
    }
    // Reads of a regular file block as usual.
    const int flags = fcntl(fd, F_GETFL);
    if (flags != -1) fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    std::FILE* f = fdopen(fd, "rb");
    if (!f) {
        *error = errno != 0 ? errno : ENOMEM;
        close(fd);
    }
    return f;
}

std::FILE* platform_create_new_file(const char* path, int* error)
{
    const int fd = open(path, O_WRONLY | O_CREAT | O_EXCL | O_NOCTTY | O_CLOEXEC, 0644);
    if (fd < 0) {
        *error = errno != 0 ? errno : EIO;
        return nullptr;
    }
    std::FILE* f = fdopen(fd, "wb");
    if (!f) {
        *error = errno != 0 ? errno : ENOMEM;
        close(fd);
    }
    return f;
}
