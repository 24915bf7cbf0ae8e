// Writing the preview's files (the PNG, or a part's sums) so that no reader ever sees a half-written
// file and nothing the tool did not create is ever removed.
//
// A target that is a regular file, or does not exist yet, is written through a temporary file in the
// same folder, which is renamed over it only once the whole image is written. A symbolic link is
// followed, so the link stays and the file it points to is replaced. A target that exists but is not
// a regular file (a device, a pipe) is written in place; a directory is refused.
//
// The temporary file is ".NAME.tmp-PID" (NAME the target's file name, PID this process). SIGTERM,
// SIGINT and SIGHUP in the middle of a write remove it before the process ends by the signal; one
// that SIGKILL left is removed by the next OutputFile of the same target, once its process is gone
// (only files of that pattern, for that target).
//
//     OutputFile out("image.png");         // checks the folder before any rendering: throws
//     ...                                  // OutputFileError with a line saying why
//     out.write(rgb, width, height);       // false, with out.error() saying why; the previous
//                                          // image stays in place
//     out.write_bytes(bytes);               // the same for any other content
#pragma once

#include <cstdint>
#include <cstdio>
#include <stdexcept>
#include <string>
#include <vector>

struct OutputFileError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

class OutputFile {
public:
    explicit OutputFile(const std::string& path);
    ~OutputFile();
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    // Writes rgb (8-bit RGB, rows top first, width x height) to the target.
    bool write(const std::vector<uint8_t>& rgb, int width, int height);
    // Writes the bytes as they are.
    bool write_bytes(const std::vector<uint8_t>& bytes);

    const std::string& path() const { return path_; }
    // A device or pipe, written in place: it holds no state that a later run could read back.
    bool in_place() const { return in_place_; }
    const std::string& error() const { return error_; }

private:
    // Writes the target through `content`, which writes to the open file and returns false with a
    // reason on failure.
    bool write_with(bool (*content)(FILE*, const void*, std::string&), const void* context);

    std::string path_;         // as given
    std::string destination_;  // the file that ends up holding the image (links followed)
    bool in_place_ = false;    // a device or pipe: written directly
    std::string error_;
};
