// Writing the preview's files (the PNG, or a part's sums) so that no reader ever sees a half-written
// file and nothing the tool did not create is ever removed.
//
// A target that is a regular file, or does not exist yet, is written through a temporary file in the
// same folder, which is renamed over it only once the whole image is written. A symbolic link is
// followed, so the link stays and the file it points to is replaced. Anything else (a directory, a
// device, a socket) is refused when the OutputFile is made, before any rendering. An image target
// may besides be a stream, written once as it is: "-" (standard output, also named /dev/stdout) or a
// FIFO that a reader has open already (the tool never waits for one: a FIFO nobody reads is refused at once).
//
// The temporary file is ".NAME.tmp-PID" (NAME the target's file name, PID this process). SIGTERM,
// SIGINT and SIGHUP in the middle of a write remove it before the process ends by the signal; one
// that SIGKILL left stays: the next OutputFile of the same target names it on standard error once
// its process is gone, and leaves it (a path the tool did not create is never removed). Every
// refusal names the target by its option ("-o x.png: cannot create a file in .: Read-only file
// system"). The rename that completes the last write of a run
// (write(..., true)) holds those signals back for good: the run then ends with its file in place and
// exit code 0, never with a finished file and a failure.
//
//     OutputFile out("image.png", "-o", true);  // checks the target before any rendering: throws
//     ...                                       // OutputFileError with a line saying why
//     out.write(rgb, width, height);            // false, with out.error() saying why; the previous
//                                               // image stays in place
//     out.write_bytes(bytes);                   // the same for any other content
#pragma once

#include <cstdint>
#include <cstdio>
#include <stdexcept>
#include <string>
#include <vector>

struct OutputFileError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// The PNG file of rgb (8-bit RGB, rows top first, width x height), in memory: written then like
// any other content, so a failed write names the system's cause. False with the encoder's reason.
bool encode_png(const std::vector<uint8_t>& rgb, int width, int height, std::vector<uint8_t>& bytes,
                std::string& error);

class OutputFile {
public:
    // option names the target in refusals ("-o", "--checkpoint"); stream: "-" and a FIFO are taken.
    OutputFile(const std::string& path, const std::string& option, bool stream = false);
    ~OutputFile();
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    // Writes rgb (8-bit RGB, rows top first, width x height) to the target; last: the run's last
    // write (see above).
    bool write(const std::vector<uint8_t>& rgb, int width, int height, bool last = false);
    // Writes the bytes as they are.
    bool write_bytes(const std::vector<uint8_t>& bytes, bool last = false);

    const std::string& path() const { return path_; }
    // Standard output or a FIFO: written once, in place.
    bool stream() const { return stream_fd_ >= 0; }
    // "-" (or /dev/stdout): the tool's own lines then go to standard error.
    bool standard_output() const { return standard_output_; }
    const std::string& error() const { return error_; }

private:
    // Writes the target through `content`, which writes to the open file and returns false with a
    // reason on failure.
    bool write_with(bool (*content)(FILE*, const void*, std::string&), const void* context, bool last);

    std::string path_;         // as given
    std::string destination_;  // the file that ends up holding the image (links followed)
    int stream_fd_ = -1;       // standard output or a FIFO: open from the start, written directly
    bool standard_output_ = false;
    std::string error_;
};
