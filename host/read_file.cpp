/*
 * Loads a file in steps that each end early with a status of their own: open, measure, compare
 * with the limit, read and check the head, read the rest, compare the count with the measured
 * size. Once the open succeeds, each way out closes the stream. Failures travel in the returned
 * FileRead, which describe_file_read turns into words. The shader reader sits on top and hands
 * over text only on success.
 */
#include "read_file.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>

const char* file_kind_name(FileKind kind)
{
    switch (kind) {
    case FILE_KIND_REGULAR: return "a regular file";
    case FILE_KIND_DIRECTORY: return "a directory";
    case FILE_KIND_FIFO: return "a FIFO";
    case FILE_KIND_SOCKET: return "a socket";
    case FILE_KIND_DEVICE: return "a device";
    default: return "a special file";
    }
}

namespace {

FileRead failed(FileRead::Status status, int error)
{
    FileRead r;
    r.status = status;
    r.error = error;
    return r;
}

// Reads up to count bytes at the end of bytes; false with result filled on a read error.
bool read_into(std::FILE* f, std::string& bytes, size_t count, FileRead& result)
{
    const size_t start = bytes.size();
    // Grown first so that fread has room to write, then trimmed to what arrived; on a read error
    // the bytes that did arrive stay in the string.
    bytes.resize(start + count);
    errno = 0;
    const size_t got = count ? std::fread(&bytes[start], 1, count, f) : 0;
    bytes.resize(start + got);
    // A short count at end of file still returns true; the size comparison in read_regular_file is
    // what notices it.
    if (got != count && std::ferror(f)) {
        result.status = FileRead::READ_FAILED;
        result.error = errno ? errno : EIO;
        return false;
    }
    return true;
}

}  // namespace

FileRead read_regular_file(const char* path, uint64_t max_bytes, std::string& bytes, const FileHeadCheck* head_check)
{
    bytes.clear();
    int error = 0;
    FileKind kind = FILE_KIND_REGULAR;
    std::FILE* f = platform_open_regular_file(path, &error, &kind);
    if (!f) {
        // A socket does not open at all (ENXIO): its status, which opens nothing, says what it is.
        uint64_t mtime = 0;
        // The error is dropped only when the status query succeeds and names another kind. From
        // here on, error 0 with no stream means NOT_REGULAR.
        if (error != 0 && platform_file_mtime(path, &mtime, &kind) == 0 && kind != FILE_KIND_REGULAR) error = 0;
        if (error != 0) return failed(FileRead::OPEN_FAILED, error);
        FileRead r;
        r.status = FileRead::NOT_REGULAR;
        r.kind = kind;
        return r;
    }

    // The size from the end position; one that cannot be had (or a negative one) is an error.
    long end = -1;
    errno = 0;
    if (std::fseek(f, 0, SEEK_END) == 0) end = std::ftell(f);
    if (end < 0 || std::fseek(f, 0, SEEK_SET) != 0) {
        // errno was cleared above, so 0 here means the calls failed without setting it, and EINVAL
        // stands in.
        const int e = errno ? errno : EINVAL;
        std::fclose(f);
        return failed(FileRead::NO_SIZE, e);
    }
    FileRead result;
    result.size = static_cast<uint64_t>(end);
    result.limit = max_bytes;
    if (result.size > max_bytes) {
        std::fclose(f);
        result.status = FileRead::TOO_LARGE;
        return result;
    }

    try {
        // Reserving the measured size makes a lack of memory show before any byte is read.
        bytes.reserve(static_cast<size_t>(result.size));
        if (head_check) {
            // A file shorter than the head gives all it has: head_bytes 16 and size 10 read 10
            // bytes.
            const size_t head = static_cast<size_t>(std::min<uint64_t>(head_check->head_bytes, result.size));
            if (!read_into(f, bytes, head, result)) {
                std::fclose(f);
                return result;
            }
            // The check sees only a complete head. If fewer bytes came, it is skipped and the
            // later size comparison decides.
            const std::string why =
                bytes.size() == head ? head_check->check(bytes, result.size, head_check->context) : "";
            if (!why.empty()) {
                std::fclose(f);
                bytes.clear();
                result.status = FileRead::REFUSED;
                result.reason = why;
                return result;
            }
        }
        if (bytes.size() < result.size &&
            !read_into(f, bytes, static_cast<size_t>(result.size) - bytes.size(), result)) {
            std::fclose(f);
            return result;
        }
    } catch (const std::bad_alloc&) {
        std::fclose(f);
        bytes.clear();
        result.status = FileRead::NO_MEMORY;
        return result;
    }
    std::fclose(f);
    result.got = bytes.size();
    if (result.got != result.size) {
        result.status = FileRead::CUT_SHORT;
        return result;
    }
    return result;
}

std::string describe_file_read(const FileRead& r)
{
    switch (r.status) {
    case FileRead::OK: return "read";
    case FileRead::OPEN_FAILED: return std::strerror(r.error);
    case FileRead::NOT_REGULAR: return std::string("is ") + file_kind_name(r.kind) + ", not a regular file";
    case FileRead::NO_SIZE: return std::string("has no size that can be determined: ") + std::strerror(r.error);
    case FileRead::TOO_LARGE:
        return "is too large: " + std::to_string(r.size) + " bytes, at most " + std::to_string(r.limit) + " are read";
    case FileRead::NO_MEMORY: return "does not fit in memory";
    case FileRead::READ_FAILED: return std::string("cannot be read: ") + std::strerror(r.error);
    case FileRead::CUT_SHORT:
        return "was cut short: " + std::to_string(r.got) + " of " + std::to_string(r.size) + " bytes read";
    case FileRead::REFUSED: return r.reason;
    }
    return "cannot be read";
}

FileRead read_shader_file(const char* path, std::string& text)
{
    std::string bytes;
    const FileRead result = read_regular_file(path, MAX_SHADER_SOURCE_BYTES, bytes);
    // c_str() ends at the first NUL, so the bytes "ab", NUL, "cd" give the text "ab".
    if (result.status == FileRead::OK) text.assign(bytes.c_str());  // up to the first NUL byte
    return result;
}
