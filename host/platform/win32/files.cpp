// File status, opening the watched shader file, and creating new files, through the Win32 file API.
#include "platform/platform.h"

#include <cerrno>
#include <cstdio>

#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>

namespace {

// 100 ns intervals from 1601-01-01 to 1970-01-01 (UTC).
constexpr uint64_t UNIX_EPOCH_TICKS = 116444736000000000ull;

int errno_from(DWORD error)
{
    switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_DRIVE:
    case ERROR_BAD_NETPATH:
    case ERROR_BAD_NET_NAME: return ENOENT;
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION: return EACCES;
    case ERROR_INVALID_NAME:
    case ERROR_INVALID_PARAMETER:
    case ERROR_BAD_PATHNAME: return EINVAL;
    case ERROR_FILENAME_EXCED_RANGE: return ENAMETOOLONG;
    case ERROR_CANT_RESOLVE_FILENAME: return ELOOP;
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY: return ENOMEM;
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS: return EEXIST;
    default: return EIO;
    }
}

uint64_t unix_nanoseconds(const FILETIME& time)
{
    const uint64_t ticks = (static_cast<uint64_t>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
    return ticks <= UNIX_EPOCH_TICKS ? 0 : (ticks - UNIX_EPOCH_TICKS) * 100u;
}

FileKind kind_of_type(DWORD type)
{
    if (type == FILE_TYPE_PIPE) return FILE_KIND_FIFO;
    if (type == FILE_TYPE_CHAR) return FILE_KIND_DEVICE;
    return FILE_KIND_OTHER;
}

// What an open handle is: a regular file only if it is a file on a disk and not a folder.
FileKind kind_of_handle(HANDLE handle, BY_HANDLE_FILE_INFORMATION* info, bool* have_info)
{
    *have_info = false;
    const DWORD type = GetFileType(handle);
    if (type != FILE_TYPE_DISK) return kind_of_type(type);
    if (GetFileInformationByHandle(handle, info)) {
        *have_info = true;
        if (info->dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) return FILE_KIND_DIRECTORY;
    }
    return FILE_KIND_REGULAR;
}

}  // namespace

int platform_file_mtime(const char* path, uint64_t* mtime, FileKind* kind)
{
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (!GetFileAttributesExA(path, GetFileExInfoStandard, &data)) return errno_from(GetLastError());
    if (!(data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
        *mtime = unix_nanoseconds(data.ftLastWriteTime);
        if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) *kind = FILE_KIND_DIRECTORY;
        else if (data.dwFileAttributes & FILE_ATTRIBUTE_DEVICE) *kind = FILE_KIND_DEVICE;
        else *kind = FILE_KIND_REGULAR;
        return 0;
    }
    // A link: its target's time and kind, through a handle opened for no access at all (it neither
    // reads nor blocks).
    const HANDLE handle = CreateFileA(path, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                      OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return errno_from(GetLastError());
    BY_HANDLE_FILE_INFORMATION info;
    bool have_info = false;
    *kind = kind_of_handle(handle, &info, &have_info);
    *mtime = unix_nanoseconds(have_info ? info.ftLastWriteTime : data.ftLastWriteTime);
    CloseHandle(handle);
    return 0;
}

int platform_file_stamp(const char* path, FileStamp* stamp, FileKind* kind)
{
    // Through a handle opened for no access at all (it neither reads nor blocks), for the file index
    // and volume serial number; a link leads to its target.
    const HANDLE handle = CreateFileA(path, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                      OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return errno_from(GetLastError());
    BY_HANDLE_FILE_INFORMATION info;
    bool have_info = false;
    const FileKind found = kind_of_handle(handle, &info, &have_info);
    CloseHandle(handle);
    if (!have_info) {
        // Not a file on a disk (a pipe, a device): the time alone, from the attributes.
        uint64_t mtime = 0;
        const int error = platform_file_mtime(path, &mtime, kind);
        if (error != 0) return error;
        *stamp = FileStamp{mtime, 0, 0, 0};
        *kind = found;
        return 0;
    }
    stamp->mtime = unix_nanoseconds(info.ftLastWriteTime);
    stamp->size = (static_cast<uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
    stamp->volume = info.dwVolumeSerialNumber;
    stamp->file_id = (static_cast<uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
    *kind = found;
    return 0;
}

std::FILE* platform_open_regular_file(const char* path, int* error, FileKind* kind)
{
    const HANDLE handle = CreateFileA(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                      nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        *error = errno_from(GetLastError());
        return nullptr;
    }
    BY_HANDLE_FILE_INFORMATION info;
    bool have_info = false;
    const FileKind found = kind_of_handle(handle, &info, &have_info);
    if (found != FILE_KIND_REGULAR) {
        CloseHandle(handle);
        *error = 0;
        *kind = found;
        return nullptr;
    }
    const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(handle), _O_RDONLY | _O_BINARY);
    if (fd < 0) {
        CloseHandle(handle);
        *error = EMFILE;
        return nullptr;
    }
    std::FILE* f = _fdopen(fd, "rb");
    if (!f) {
        *error = errno != 0 ? errno : ENOMEM;
        _close(fd);
    }
    return f;
}

std::FILE* platform_create_new_file(const char* path, int* error)
{
    const int fd = _open(path, _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY, _S_IREAD | _S_IWRITE);
    if (fd < 0) {
        *error = errno != 0 ? errno : EIO;
        return nullptr;
    }
    std::FILE* f = _fdopen(fd, "wb");
    if (!f) {
        *error = errno != 0 ? errno : ENOMEM;
        _close(fd);
    }
    return f;
}
