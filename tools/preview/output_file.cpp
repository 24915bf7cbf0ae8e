#include "output_file.h"

#include <png.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

std::string folderOf(const std::string& path)
{
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

std::string nameOf(const std::string& path)
{
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The file a path names after following symbolic links; for a link whose target does not exist
// yet, that target (so writing creates it and keeps the link).
std::string followLinks(const std::string& path)
{
    std::string current = path;
    for (int hops = 0; hops < 40; ++hops) {
        struct stat status;
        if (lstat(current.c_str(), &status) != 0 || !S_ISLNK(status.st_mode)) return current;
        char target[PATH_MAX];
        const ssize_t n = readlink(current.c_str(), target, sizeof target - 1);
        if (n < 0) return current;
        target[n] = '\0';
        current = target[0] == '/' ? std::string(target) : folderOf(current) + "/" + target;
    }
    throw OutputFileError(path + ": too many levels of symbolic links");
}

// Creates a temporary file next to destination; returns its descriptor and fills tempPath.
int makeTemporary(const std::string& destination, std::string& tempPath)
{
    tempPath = folderOf(destination) + "/." + nameOf(destination) + ".XXXXXX";
    std::vector<char> pattern(tempPath.begin(), tempPath.end());
    pattern.push_back('\0');
    const int fd = mkstemp(pattern.data());
    tempPath = pattern.data();
    if (fd >= 0) {
        // The permissions a newly created file would get (mkstemp makes it private).
        const mode_t mask = umask(0);
        umask(mask);
        fchmod(fd, 0666 & ~mask);
    }
    return fd;
}

bool writePng(FILE* file, const std::vector<uint8_t>& rgb, int width, int height, std::string& error)
{
    png_image image;
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    image.width = png_uint_32(width);
    image.height = png_uint_32(height);
    image.format = PNG_FORMAT_RGB;
    if (!png_image_write_to_stdio(&image, file, 0, rgb.data(), width * 3, nullptr)) {
        error = image.message;
        png_image_free(&image);
        return false;
    }
    return true;
}

}  // namespace

OutputFile::OutputFile(const std::string& path) : path_(path)
{
    if (path.empty()) throw OutputFileError("the output path is empty");
    destination_ = followLinks(path);
    struct stat status;
    if (stat(destination_.c_str(), &status) == 0) {
        if (S_ISDIR(status.st_mode)) throw OutputFileError(path + " is a directory");
        in_place_ = !S_ISREG(status.st_mode);
    } else if (errno != ENOENT) {
        throw OutputFileError(path + ": " + std::strerror(errno));
    }

    if (in_place_) {
        // A device or pipe: it must open for writing now (without waiting for a reader).
        const int fd = open(destination_.c_str(), O_WRONLY | O_NONBLOCK);
        if (fd < 0) throw OutputFileError("cannot write " + path + ": " + std::strerror(errno));
        close(fd);
        return;
    }
    // The folder must take a new file: try it with the temporary file itself.
    std::string probe;
    const int fd = makeTemporary(destination_, probe);
    if (fd < 0)
        throw OutputFileError("cannot write " + path + ": cannot create a file in " + folderOf(destination_) + ": " +
                              std::strerror(errno));
    close(fd);
    unlink(probe.c_str());
}

OutputFile::~OutputFile() = default;

namespace {

struct PngContent {
    const std::vector<uint8_t>* rgb;
    int width, height;
};

bool pngContent(FILE* file, const void* context, std::string& error)
{
    const PngContent& c = *static_cast<const PngContent*>(context);
    return writePng(file, *c.rgb, c.width, c.height, error);
}

bool byteContent(FILE* file, const void* context, std::string& error)
{
    const std::vector<uint8_t>& bytes = *static_cast<const std::vector<uint8_t>*>(context);
    if (std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size()) return true;
    error = std::strerror(errno);
    return false;
}

}  // namespace

bool OutputFile::write(const std::vector<uint8_t>& rgb, int width, int height)
{
    const PngContent content{&rgb, width, height};
    return writeWith(pngContent, &content);
}

bool OutputFile::writeBytes(const std::vector<uint8_t>& bytes)
{
    return writeWith(byteContent, &bytes);
}

bool OutputFile::writeWith(bool (*content)(FILE*, const void*, std::string&), const void* context)
{
    error_.clear();
    if (in_place_) {
        FILE* file = std::fopen(destination_.c_str(), "wb");
        if (!file) {
            error_ = std::strerror(errno);
            return false;
        }
        std::string contentError;
        const bool written = content(file, context, contentError);
        const bool flushed = std::fflush(file) == 0;
        const int flushErrno = errno;
        const bool closed = std::fclose(file) == 0;
        if (!written || !flushed || !closed) {
            error_ = !written ? contentError : std::strerror(flushed ? errno : flushErrno);
            return false;
        }
        return true;
    }

    std::string temp;
    const int fd = makeTemporary(destination_, temp);
    if (fd < 0) {
        error_ = std::string("cannot create a file in ") + folderOf(destination_) + ": " + std::strerror(errno);
        return false;
    }
    FILE* file = fdopen(fd, "wb");
    if (!file) {
        error_ = std::strerror(errno);
        close(fd);
        unlink(temp.c_str());
        return false;
    }
    std::string contentError;
    bool ok = content(file, context, contentError);
    if (!ok) error_ = contentError;
    if (std::fflush(file) != 0 && ok) {
        error_ = std::strerror(errno);
        ok = false;
    }
    if (ok && fsync(fileno(file)) != 0) {
        error_ = std::strerror(errno);
        ok = false;
    }
    if (std::fclose(file) != 0 && ok) {
        error_ = std::strerror(errno);
        ok = false;
    }
    if (ok && std::rename(temp.c_str(), destination_.c_str()) != 0) {
        error_ = std::strerror(errno);
        ok = false;
    }
    if (!ok) unlink(temp.c_str());  // ours: the target itself is untouched
    return ok;
}
