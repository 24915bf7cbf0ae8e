// Reading a whole file that must be a regular file, without ever blocking or reading without end:
// the one way the window program (../shader.glsl) and the headless tools (shader sources, sum
// files) read their inputs.
//
// The path is opened with platform_open_regular_file, which never blocks on a FIFO, socket or
// device and checks what it opened; the size is taken from the opened file and checked against a
// limit before anything is read; a caller can check the first bytes against the size (a header
// that announces the length) before the rest is read.
//
//     std::string bytes;
//     const FileRead r = read_regular_file(path, 4u << 20, bytes);
//     if (r.status != FileRead::OK) fprintf(stderr, "%s: %s\n", path, describe_file_read(r).c_str());
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include "platform/platform_files.h"

struct FileRead {
    enum Status {
        OK,
        OPEN_FAILED,  // error: the system's error number (missing, no permission, a link loop, ...)
        NOT_REGULAR,  // kind: what the path leads to instead (a directory, FIFO, socket, device)
        NO_SIZE,      // error: the size cannot be had
        TOO_LARGE,    // size: larger than the limit, nothing read
        NO_MEMORY,    // no buffer for size bytes
        READ_FAILED,  // error: reading failed
        CUT_SHORT,    // got of size bytes: the file shrank while being read
        REFUSED,      // the caller's check of the first bytes refused the file: reason
    };
    Status status = OK;
    int error = 0;
    FileKind kind = FILE_KIND_REGULAR;
    uint64_t size = 0;
    uint64_t got = 0;
    uint64_t limit = 0;
    std::string reason;
};

// What a file is, for messages: "a directory", "a FIFO", "a socket", "a device", "a special file".
const char* file_kind_name(FileKind kind);

// A check of a file's first bytes against its size; returns an empty string to go on, or why the
// file is refused.
struct FileHeadCheck {
    size_t head_bytes;  // how many bytes it needs (fewer if the file is shorter)
    std::string (*check)(const std::string& head, uint64_t size, void* context);
    void* context;
};

// Reads the whole regular file at path into bytes (cleared first), refusing without reading a file
// larger than max_bytes. With head_check, its first head_bytes are read and checked before the rest.
FileRead read_regular_file(const char* path, uint64_t max_bytes, std::string& bytes,
                           const FileHeadCheck* head_check = nullptr);

// One clause about a failed read, to follow the path: "is a FIFO, not a regular file",
// "No such file or directory", "too large: 5000000 bytes, at most 4194304 are read", ...
std::string describe_file_read(const FileRead& result);

// The largest shader source that the window program and the tools read: 16 MiB (the shader is about
// 50 KiB; the limit keeps a mistaken file of gigabytes from being loaded).
constexpr uint64_t MAX_SHADER_SOURCE_BYTES = 16u << 20;

// Reads a shader source as every program does: the whole regular file at path (read_regular_file,
// at most MAX_SHADER_SOURCE_BYTES), its bytes as they are up to the first NUL byte. text is set only
// when the read is OK. Whether the text builds is frame_build_program's verdict (frame/program.h).
FileRead read_shader_file(const char* path, std::string& text);
