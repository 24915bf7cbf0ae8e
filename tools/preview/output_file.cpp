#include "output_file.h"

#include <png.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

std::string folder_of(const std::string& path)
{
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

std::string name_of(const std::string& path)
{
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The file a path names after following symbolic links; for a link whose target does not exist
// yet, that target (so writing creates it and keeps the link).
std::string follow_links(const std::string& path)
{
    std::string current = path;
    for (int hops = 0; hops < 40; ++hops) {
        struct stat status;
        if (lstat(current.c_str(), &status) != 0 || !S_ISLNK(status.st_mode)) return current;
        char target[PATH_MAX];
        const ssize_t n = readlink(current.c_str(), target, sizeof target - 1);
        if (n < 0) return current;
        target[n] = '\0';
        current = target[0] == '/' ? std::string(target) : folder_of(current) + "/" + target;
    }
    throw OutputFileError(path + ": too many levels of symbolic links");
}

// The temporary file being written, for the signal handler: removed when the process is ended by
// SIGTERM, SIGINT or SIGHUP in the middle of a write.
char active_temp[PATH_MAX + 64];
volatile sig_atomic_t temp_active = 0;

extern "C" void remove_temp_and_die(int signal_number)
{
    if (temp_active) unlink(active_temp);
    signal(signal_number, SIG_DFL);
    raise(signal_number);
}

void install_signal_cleanup()
{
    static bool installed = false;
    if (installed) return;
    installed = true;
    struct sigaction action;
    std::memset(&action, 0, sizeof action);
    action.sa_handler = remove_temp_and_die;
    sigemptyset(&action.sa_mask);
    for (int signal_number : {SIGTERM, SIGINT, SIGHUP}) {
        struct sigaction previous;
        // A signal ignored on purpose (nohup) stays ignored.
        if (sigaction(signal_number, nullptr, &previous) == 0 && previous.sa_handler == SIG_IGN) continue;
        sigaction(signal_number, &action, nullptr);
    }
}

// ".NAME.tmp-" for destination's file name NAME: the prefix of the temporary files of that target.
std::string temp_prefix(const std::string& destination)
{
    return "." + name_of(destination) + ".tmp-";
}

// Creates this process's temporary file next to destination, ".NAME.tmp-PID"; returns its
// descriptor and fills temp_path. The signal handler removes it until forget_temporary().
int make_temporary(const std::string& destination, std::string& temp_path)
{
    temp_path = folder_of(destination) + "/" + temp_prefix(destination) + std::to_string(getpid());
    if (temp_path.size() >= sizeof active_temp) {
        errno = ENAMETOOLONG;
        return -1;
    }
    std::memcpy(active_temp, temp_path.c_str(), temp_path.size() + 1);
    temp_active = 1;
    int fd = open(temp_path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0 && errno == EEXIST) {
        // A file of this name is a leftover of an earlier process with the same number, gone now.
        struct stat status;
        if (lstat(temp_path.c_str(), &status) == 0 && S_ISREG(status.st_mode)) unlink(temp_path.c_str());
        fd = open(temp_path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    }
    if (fd < 0) {
        const int error = errno;
        temp_active = 0;
        errno = error;
    }
    return fd;
}

void forget_temporary()
{
    temp_active = 0;
}

// Removes the temporary files of destination that processes now gone left behind (killed by
// SIGKILL, or a crash): ".NAME.tmp-PID", regular files, PID not running. Returns their names.
std::vector<std::string> remove_stale_temporaries(const std::string& destination)
{
    std::vector<std::string> removed;
    const std::string folder = folder_of(destination), prefix = temp_prefix(destination);
    DIR* dir = opendir(folder.c_str());
    if (!dir) return removed;
    while (const dirent* entry = readdir(dir)) {
        const std::string name = entry->d_name;
        if (name.compare(0, prefix.size(), prefix) != 0) continue;
        const std::string digits = name.substr(prefix.size());
        if (digits.empty() || digits.size() > 9 || digits.find_first_not_of("0123456789") != std::string::npos)
            continue;
        const long pid = std::strtol(digits.c_str(), nullptr, 10);
        if (pid <= 0 || pid == long(getpid())) continue;
        if (kill(pid_t(pid), 0) == 0 || errno != ESRCH) continue;  // running (or not ours to ask): left alone
        const std::string path = folder + "/" + name;
        struct stat status;
        if (lstat(path.c_str(), &status) != 0 || !S_ISREG(status.st_mode)) continue;
        if (unlink(path.c_str()) == 0) removed.push_back(path);
    }
    closedir(dir);
    return removed;
}

// The PNG file's bytes, in memory: written then like any other content, so a failed write names
// the system's cause.
bool encode_png(const std::vector<uint8_t>& rgb, int width, int height, std::vector<uint8_t>& bytes, std::string& error)
{
    png_image image;
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    image.width = png_uint_32(width);
    image.height = png_uint_32(height);
    image.format = PNG_FORMAT_RGB;
    png_alloc_size_t size = 0;
    if (png_image_write_to_memory(&image, nullptr, &size, 0, rgb.data(), width * 3, nullptr)) {
        bytes.resize(size);
        if (png_image_write_to_memory(&image, bytes.data(), &size, 0, rgb.data(), width * 3, nullptr)) {
            bytes.resize(size);
            return true;
        }
    }
    error = image.message;
    png_image_free(&image);
    return false;
}

}  // namespace

OutputFile::OutputFile(const std::string& path) : path_(path)
{
    if (path.empty()) throw OutputFileError("the output path is empty");
    install_signal_cleanup();
    destination_ = follow_links(path);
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
    const int fd = make_temporary(destination_, probe);
    if (fd < 0)
        throw OutputFileError("cannot write " + path + ": cannot create a file in " + folder_of(destination_) + ": " +
                              std::strerror(errno));
    close(fd);
    unlink(probe.c_str());
    forget_temporary();
    for (const std::string& stale : remove_stale_temporaries(destination_))
        std::printf("removed %s, a temporary file left by a process that is gone\n", stale.c_str());
}

OutputFile::~OutputFile() = default;

namespace {

bool byte_content(FILE* file, const void* context, std::string& error)
{
    const std::vector<uint8_t>& bytes = *static_cast<const std::vector<uint8_t>*>(context);
    errno = 0;
    if (std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size()) return true;
    error = std::strerror(errno ? errno : EIO);
    return false;
}

}  // namespace

bool OutputFile::write(const std::vector<uint8_t>& rgb, int width, int height)
{
    std::vector<uint8_t> bytes;
    if (!encode_png(rgb, width, height, bytes, error_)) return false;
    return write_bytes(bytes);
}

bool OutputFile::write_bytes(const std::vector<uint8_t>& bytes)
{
    return write_with(byte_content, &bytes);
}

bool OutputFile::write_with(bool (*content)(FILE*, const void*, std::string&), const void* context)
{
    error_.clear();
    if (in_place_) {
        FILE* file = std::fopen(destination_.c_str(), "wb");
        if (!file) {
            error_ = std::strerror(errno);
            return false;
        }
        std::string content_error;
        const bool written = content(file, context, content_error);
        const bool flushed = std::fflush(file) == 0;
        const int flush_errno = errno;
        const bool closed = std::fclose(file) == 0;
        if (!written || !flushed || !closed) {
            error_ = !written ? content_error : std::strerror(flushed ? errno : flush_errno);
            return false;
        }
        return true;
    }

    std::string temp;
    const int fd = make_temporary(destination_, temp);
    if (fd < 0) {
        error_ = std::string("cannot create a file in ") + folder_of(destination_) + ": " + std::strerror(errno);
        return false;
    }
    FILE* file = fdopen(fd, "wb");
    if (!file) {
        error_ = std::strerror(errno);
        close(fd);
        unlink(temp.c_str());
        forget_temporary();
        return false;
    }
    std::string content_error;
    bool ok = content(file, context, content_error);
    if (!ok) error_ = content_error;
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
    forget_temporary();
    return ok;
}
