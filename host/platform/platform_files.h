// The file routines of the platform interface (platform.h includes them): what the window program
// and the headless tools need to watch and read their inputs and to write their pictures. They need
// no window system: host/platform/posix/ implements them for Linux (the library intro_posix_files,
// linked by the X11 layer, the tools and the tests), host/platform/win32/files.cpp for Windows.
#pragma once

#include <cstdint>
#include <cstdio>

// What a path leads to, symbolic links followed.
enum FileKind : uint8_t {
    FILE_KIND_REGULAR,
    FILE_KIND_DIRECTORY,
    FILE_KIND_FIFO,
    FILE_KIND_SOCKET,
    FILE_KIND_DEVICE,  // character or block device, or a Windows file that is not on a disk
    FILE_KIND_OTHER,
};

// Status of path, symbolic links followed, without opening anything that could block. Returns 0
// and fills *mtime with the modification time in nanoseconds since 1970-01-01 UTC, at the finest
// resolution the file system keeps (Linux: nanoseconds; Windows: 100 ns), and *kind. Otherwise
// returns the error number (errno values: 2 no such file, 13 permission denied, 22 invalid
// argument, 40 too many levels of symbolic links, ...) and leaves both alone.
int platform_file_mtime(const char* path, uint64_t* mtime, FileKind* kind);

// What the status query tells about a file's contents: when any field differs between two queries,
// other contents may be there (a save in place, a copy with an older time, another file renamed
// over the path).
struct FileStamp {
    uint64_t mtime;    // modification time in nanoseconds since 1970-01-01 UTC (Windows: 100 ns)
    uint64_t size;     // bytes
    uint64_t volume;   // the file system it is on (device number; Windows: volume serial number)
    uint64_t file_id;  // the file within it (inode number; Windows: file index)
};
inline bool operator==(const FileStamp& a, const FileStamp& b)
{
    return a.mtime == b.mtime && a.size == b.size && a.volume == b.volume && a.file_id == b.file_id;
}
inline bool operator!=(const FileStamp& a, const FileStamp& b)
{
    return !(a == b);
}

// platform_file_mtime with the whole stamp: returns 0 and fills *stamp and *kind, or the error
// number and leaves both alone. Symbolic links are followed; nothing is opened that could block.
int platform_file_stamp(const char* path, FileStamp* stamp, FileKind* kind);

// Opens path for reading (binary) if, once opened, it is a regular file. The open never blocks (a
// FIFO, a socket or a device is opened non-blocking, or not at all) and is checked on the opened
// file, so a file replaced between a status query and this call is caught too. Returns the stream;
// or null with *error the error number; or null with *error 0 and *kind what the path is instead.
std::FILE* platform_open_regular_file(const char* path, int* error, FileKind* kind);

// Creates path for writing (binary), only if nothing of that name exists yet. Returns the stream,
// or null with *error the error number (17, EEXIST, when the name is taken).
std::FILE* platform_create_new_file(const char* path, int* error);
