#include "output_file.h"

#include <png.h>

#include <algorithm>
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
std::string follow_links(const std::string& path, const std::string& named)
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
    throw OutputFileError(named + ": too many levels of symbolic links");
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
    // O_EXCL: a file of this name that is there already (a leftover of an earlier process with the
    // same number) is not this run's, so it is neither opened nor removed.
    const int fd = open(temp_path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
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

// The temporary files of destination that processes now gone left behind (killed by SIGKILL, or a
// crash): ".NAME.tmp-PID", regular files, PID not running. They are named, never removed: a file
// of that name may be someone else's, and the tool removes only what it created itself.
std::vector<std::string> stale_temporaries(const std::string& destination)
{
    std::vector<std::string> found;
    const std::string folder = folder_of(destination), prefix = temp_prefix(destination);
    DIR* dir = opendir(folder.c_str());
    if (!dir) return found;
    while (const dirent* entry = readdir(dir)) {
        const std::string name = entry->d_name;
        if (name.compare(0, prefix.size(), prefix) != 0) continue;
        const std::string digits = name.substr(prefix.size());
        if (digits.empty() || digits.size() > 9 || digits.find_first_not_of("0123456789") != std::string::npos)
            continue;
        const long pid = std::strtol(digits.c_str(), nullptr, 10);
        if (pid <= 0 || pid == long(getpid())) continue;
        if (kill(pid_t(pid), 0) == 0 || errno != ESRCH) continue;  // running (or not ours to ask)
        const std::string path = folder + "/" + name;
        struct stat status;
        if (lstat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode)) found.push_back(path);
    }
    closedir(dir);
    std::sort(found.begin(), found.end());
    return found;
}

// What a path that exists and is no regular file is, for the refusal: "a directory", "a FIFO".
const char* kind_of(mode_t mode)
{
    if (S_ISDIR(mode)) return "a directory";
    if (S_ISFIFO(mode)) return "a FIFO";
    if (S_ISSOCK(mode)) return "a socket";
    if (S_ISCHR(mode) || S_ISBLK(mode)) return "a device";
    return "not a regular file";
}

// The signals that end the tool, blocked (for the commit of the last write) or let through again.
void block_ending_signals(bool block)
{
    sigset_t set;
    sigemptyset(&set);
    for (int signal_number : {SIGTERM, SIGINT, SIGHUP}) sigaddset(&set, signal_number);
    sigprocmask(block ? SIG_BLOCK : SIG_UNBLOCK, &set, nullptr);
}

}  // namespace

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

OutputFile::OutputFile(const std::string& path, const std::string& option, bool stream) : path_(path)
{
    if (path.empty()) throw OutputFileError(option + " needs a file name");
    install_signal_cleanup();
    const std::string named = option + " " + path;
    standard_output_ = stream && (path == "-" || path == "/dev/stdout" || path == "/dev/fd/1");
    if (standard_output_) {
        if (isatty(1))
            throw OutputFileError(named + ": standard output is a terminal; redirect it to a file or a pipe");
        stream_fd_ = fcntl(1, F_DUPFD_CLOEXEC, 3);
        if (stream_fd_ < 0) throw OutputFileError(named + ": " + std::strerror(errno));
        signal(SIGPIPE, SIG_IGN);  // a reader that goes away is a failed write, told as one
        return;
    }
    struct stat status;
    if (stat(path.c_str(), &status) == 0 && !S_ISREG(status.st_mode)) {
        if (stream && S_ISFIFO(status.st_mode)) {
            // Open now without waiting: only a FIFO that a reader holds open already is taken.
            stream_fd_ = open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
            if (stream_fd_ < 0 && errno == ENXIO)
                throw OutputFileError(named + " is a FIFO that nobody reads: the preview does not wait for a reader "
                                              "(start the reader first, or write to a pipe with -o -)");
            if (stream_fd_ < 0) throw OutputFileError(named + ": " + std::strerror(errno));
            fcntl(stream_fd_, F_SETFL, fcntl(stream_fd_, F_GETFL) & ~O_NONBLOCK);
            signal(SIGPIPE, SIG_IGN);
            return;
        }
        throw OutputFileError(named + " is " + kind_of(status.st_mode) + ", not a regular file" +
                              (stream ? " (-o - writes to standard output)" : ""));
    }
    destination_ = follow_links(path, named);
    if (stat(destination_.c_str(), &status) != 0 && errno != ENOENT)
        throw OutputFileError(named + ": " + std::strerror(errno));

    // The folder must take a new file: try it with the temporary file itself.
    std::string probe;
    const int fd = make_temporary(destination_, probe);
    if (fd < 0 && errno == EEXIST)
        throw OutputFileError(named + ": " + probe +
                              " is there already, a temporary file of an earlier process with this one's number: "
                              "the preview does not remove it, remove it if nothing uses it");
    if (fd < 0)
        throw OutputFileError(named + ": cannot create a file in " + folder_of(destination_) + ": " +
                              std::strerror(errno));
    close(fd);
    unlink(probe.c_str());
    forget_temporary();
    for (const std::string& stale : stale_temporaries(destination_))
        std::fprintf(stderr,
                     "preview: %s is a temporary file left by a process that is gone: left as it is, "
                     "remove it if nothing uses it\n",
                     stale.c_str());
}

OutputFile::~OutputFile()
{
    if (stream_fd_ >= 0) close(stream_fd_);
}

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

bool OutputFile::write(const std::vector<uint8_t>& rgb, int width, int height, bool last)
{
    std::vector<uint8_t> bytes;
    if (!encode_png(rgb, width, height, bytes, error_)) return false;
    return write_bytes(bytes, last);
}

bool OutputFile::write_bytes(const std::vector<uint8_t>& bytes, bool last)
{
    error_.clear();
    if (stream_fd_ >= 0) {
        size_t done = 0;
        while (done < bytes.size()) {
            const ssize_t n = ::write(stream_fd_, bytes.data() + done, bytes.size() - done);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {
                error_ = std::strerror(n < 0 ? errno : EIO);
                return false;
            }
            done += size_t(n);
        }
        if (last) block_ending_signals(true);
        return true;
    }
    return write_with(byte_content, &bytes, last);
}

bool OutputFile::write_with(bool (*content)(FILE*, const void*, std::string&), const void* context, bool last)
{
    error_.clear();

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
    // The commit: a signal now either comes before the rename (the temporary file goes, the target
    // stays as it was) or, for the last write, after the run's work is done and is held back.
    block_ending_signals(true);
    if (ok && std::rename(temp.c_str(), destination_.c_str()) != 0) {
        error_ = std::strerror(errno);
        ok = false;
    }
    if (!ok) unlink(temp.c_str());  // ours: the target itself is untouched
    forget_temporary();
    if (!(ok && last)) block_ending_signals(false);
    return ok;
}
