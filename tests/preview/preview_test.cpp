// Runs the preview tool as a program and checks what it writes.
#include <gtest/gtest.h>

#include "paced_shader.h"
#include "png_read.h"
#include "temp_dir.h"
#include "crc32c.h"
#include "sum_file.h"
#include <png.h>
#include <dirent.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#ifndef PREVIEW_EXECUTABLE
#error "PREVIEW_EXECUTABLE must name the preview program"
#endif

namespace {

// The process id keeps test processes that run at the same time apart. Within one process the name
// alone tells files apart, so each test uses names of its own and removes the files itself.
std::string temp_path(const std::string& name)
{
    return testing::TempDir() + "preview_test_" + std::to_string(getpid()) + "_" + name;
}

// Runs preview with the arguments, its output going to log_path; returns its exit code.
int run_preview(const std::string& arguments, const std::string& log_path)
{
    // The arguments go to the shell unquoted, so one string can hold several options; callers
    // therefore put single quotes around the paths in it. Standard output and standard error share
    // one log, so a test that must tell them apart builds its own command.
    const std::string command = std::string("'") + PREVIEW_EXECUTABLE + "' " + arguments + " >'" + log_path + "' 2>&1";
    const int status = std::system(command.c_str());
    // std::system returns a wait status, not an exit code. A command that did not exit normally
    // gives -1, which equals none of the codes the tests expect (0, 1 and 2).
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A file that cannot be opened gives an empty string rather than an error, so a missing log or
// image shows up in the caller's own checks. Binary mode keeps the bytes as they are.
std::string read_all(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Tests by opening for reading, so a file that exists but may not be read counts as absent.
bool file_exists(const std::string& path)
{
    return std::ifstream(path).good();
}

// The caller must make sure that at + 3 lies inside the string. Each char passes through uint8_t
// first, because a signed char of 0x80 or more would otherwise spread its sign bits over the
// higher bytes. The bytes 00 00 00 0d give 13.
uint32_t big_endian32(const std::string& bytes, size_t at)
{
    return uint32_t(uint8_t(bytes[at])) << 24 | uint32_t(uint8_t(bytes[at + 1])) << 16 |
           uint32_t(uint8_t(bytes[at + 2])) << 8 | uint32_t(uint8_t(bytes[at + 3]));
}

// Looks at the file in two ways: the header fields straight from the raw bytes, then the pixels
// through libpng. A wrong header is thus reported as such and not as a decoding failure.
TEST(PreviewTool, WritesTheRectangleAsPngWithTheLetterboxRowsBlack)
{
    // Columns 952-967, image rows 120-149 counted from the top: rows 120-134 lie in the top
    // letterbox band (window rows 945-959), rows 135-149 in the picture (window rows 930-944).
    const int width = 16, height = 30, first_picture_row = 15;
    const std::string png = temp_path("rect.png"), log = temp_path("rect.log");
    // An image left by an earlier process with the same id must not pass for the result of this
    // run.
    std::remove(png.c_str());
    // No --shader is given, so this run covers the shader the tool takes by default.
    const int code = run_preview("--samples 1 --rect 952 120 16 30 -o '" + png + "'", log);
    const std::string output = read_all(log);
    ASSERT_EQ(code, 0) << output;
    EXPECT_NE(output.find("sample 1 / 1: "), std::string::npos) << output;
    EXPECT_NE(output.find("total: "), std::string::npos) << output;

    // Signature and IHDR: 8-bit RGB, width x height.
    const std::string bytes = read_all(png);
    // 33 bytes are the signature (8) and the whole IHDR chunk: length (4), type (4), data (13) and
    // CRC (4). The fixed offsets read below, up to byte 25, need this to hold, hence ASSERT.
    ASSERT_GE(bytes.size(), 33u);
    EXPECT_EQ(bytes.substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8));
    // A chunk starts with its length, so offset 8 holds 13, the size of the IHDR data. The type
    // follows at 12 and the data at 16: width, height, bit depth, colour type.
    EXPECT_EQ(big_endian32(bytes, 8), 13u);
    EXPECT_EQ(bytes.substr(12, 4), "IHDR");
    EXPECT_EQ(big_endian32(bytes, 16), uint32_t(width));
    EXPECT_EQ(big_endian32(bytes, 20), uint32_t(height));
    EXPECT_EQ(int(uint8_t(bytes[24])), 8);  // bit depth
    EXPECT_EQ(int(uint8_t(bytes[25])), 2);  // colour type: RGB

    png_image image;
    // libpng's simplified reader wants the structure zeroed and its version set before the first
    // call; otherwise it refuses the read.
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    ASSERT_TRUE(png_image_begin_read_from_file(&image, png.c_str())) << image.message;
    // The format has to be set between the begin and the finish call: PNG_IMAGE_SIZE works out the
    // buffer from it, and the finish call converts the pixels to it.
    image.format = PNG_FORMAT_RGB;
    std::vector<uint8_t> rgb(PNG_IMAGE_SIZE(image));
    // A row stride of 0 means tightly packed rows, top row first. The index (row * width + x) * 3
    // used below relies on both.
    ASSERT_TRUE(png_image_finish_read(&image, nullptr, rgb.data(), 0, nullptr)) << image.message;
    ASSERT_EQ(rgb.size(), size_t(width) * height * 3);

    // The letterbox rows are black; every picture pixel is lit (the finishing pass lifts the
    // blacks), so a flipped or unrendered image fails too.
    for (int row = 0; row < height; ++row) {
        for (int x = 0; x < width; ++x) {
            const uint8_t* p = &rgb[(size_t(row) * width + x) * 3];
            const int sum = p[0] + p[1] + p[2];
            if (row < first_picture_row) EXPECT_EQ(sum, 0) << "letterbox pixel " << x << ", " << row;
            else EXPECT_GT(sum, 0) << "picture pixel " << x << ", " << row;
        }
    }
    std::remove(png.c_str());
    std::remove(log.c_str());
}

// Faults in the command line end with exit code 2, while faults found later, in files or targets,
// end with 1 in the tests below. The cases pin that difference as well as the form of the message.
TEST(PreviewTool, RejectsBadArgumentsWithoutWritingAnImage)
{
    // The numeric cases sit just outside the limits: samples run from 1 to 256, and a rectangle
    // must lie inside the 1920 x 1080 frame. 1910 + 20 = 1930 passes the right edge, and 1075 + 10
    // = 1085 passes the last row.
    const char* const cases[] = {
        "--samples 0",
        "--samples 257",
        "--samples 4x",
        "--samples",
        "--rect 1910 0 20 10",
        "--rect 0 1075 10 10",
        "--rect 0 0 0 5",
        "--rect -1 0 5 5",
        "--rect 1 2 3",
        "--frobnicate",
        // Sample sets and parts.
        "--sample-list 0-3,x",
        "--samples 4 --sample-list 4",
        "--samples-of 3/2",
        "--sample-list 0 --samples-of 1/2",
        "--save-sum",
        "--save-sum x.sum --progressive",
        "--merge",
        "--merge a.sum --rect 0 0 8 8",
        "--merge a.sum --samples 4",
        // Output names, checkpoints and checks.
        "-o x.jpg",
        "-o x.PNG.gz",
        "--restart",
        "--save-sum a.sum --checkpoint b.sum",
        "--checkpoint-seconds -1",
        "--check-sum a.sum --progressive",
        "--merge a.sum --checkpoint b.sum",
        "--save-sum -",
        "--checkpoint - -o x.png",
        // The poster's scale.
        "--scale 0",
        "--scale 99999",
        "--scale two",
        "--scale",
        // The same part twice.
        "--merge a.sum a.sum",
        "--merge a.sum ./a.sum",
    };
    const std::string png = temp_path("bad.png"), log = temp_path("bad.log");
    for (const char* arguments : cases) {
        // Removed before each case, so that an image wrongly written by one case is not also
        // counted against the next.
        std::remove(png.c_str());
        // The output option comes first, so that a case missing values does not swallow it.
        EXPECT_EQ(run_preview("-o '" + png + "' " + arguments, log), 2) << arguments;
        // One line: the fault, and where the usage is.
        const std::string output = read_all(log);
        // rfind with position 0 can match at the start of the string alone, so this is a test for
        // the prefix.
        EXPECT_EQ(output.rfind("preview: ", 0), 0u) << arguments << "\n" << output;
        EXPECT_NE(output.find(" (see preview --help)\n"), std::string::npos) << arguments << "\n" << output;
        EXPECT_EQ(std::count(output.begin(), output.end(), '\n'), 1) << arguments << "\n" << output;
        EXPECT_FALSE(file_exists(png)) << arguments;
    }
    std::remove(log.c_str());
}

std::vector<uint8_t> read_rgb(const std::string& path, unsigned& width, unsigned& height)
{
    return read_png(path, &width, &height);
}

// A scratch folder, removed with everything in it.
struct ScratchDir : TempDir {
    ScratchDir() : TempDir("preview_test") {}
};

// Two samples are the smallest count at which the weighting matters. In the old form 2 x 1/2 = 1;
// in the new one 2 x 1/256 x 256/2 = 1. The results should agree up to rounding, which is what the
// tolerance of one 8-bit code allows.
TEST(PreviewTool, TwoSamplesAgreeWithTheEarlierArithmeticWithinOneCode)
{
    // The reference was written by the earlier form of the tool, which weighted each of N samples
    // with 1/N and returned with 1; the frame pipeline weights 1/256 and returns with 256/N.
    ScratchDir dir;
    const std::string png = dir.path + "/nose.png", log = dir.path + "/log";
    const int code =
        run_preview("--samples 2 --rect 920 500 64 40 --shader '" LITERAL_SHADER "' -o '" + png + "'", log);
    ASSERT_EQ(code, 0) << read_all(log);
    unsigned w = 0, h = 0, rw = 0, rh = 0;
    const std::vector<uint8_t> got = read_rgb(png, w, h);
    const std::vector<uint8_t> reference = read_rgb(REFERENCE_PNG, rw, rh);
    ASSERT_EQ(w, 64u);
    ASSERT_EQ(h, 40u);
    // Stops here on a difference in size, since the loop below indexes both images with the same
    // i.
    ASSERT_EQ(got.size(), reference.size());
    int largest = 0;
    // The codes become int before the subtraction, so a darker pixel gives a negative difference
    // that abs can turn round.
    for (size_t i = 0; i < got.size(); ++i) largest = std::max(largest, std::abs(int(got[i]) - int(reference[i])));
    EXPECT_LE(largest, 1);
}

TEST(PreviewTool, ProgressiveRewritesTheWholeFileAfterPowersOfTwo)
{
    ScratchDir dir;
    // The log lies outside the scratch folder, because the folder's listing is compared with
    // exactly p.png at the end.
    const std::string png = dir.path + "/p.png", log = temp_path("progressive.log");
    // Five is not a power of two, so the run has to write after 1, 2 and 4 samples and once more
    // for the finished image at 5.
    const int code =
        run_preview("--samples 5 --progressive --rect 900 500 40 20 --shader '" CHEAP_SHADER "' -o '" + png + "'", log);
    const std::string output = read_all(log);
    ASSERT_EQ(code, 0) << output;
    for (const char* line :
         {"wrote ", "(40 x 20, 1 sample)", "(40 x 20, 2 samples)", "(40 x 20, 4 samples)", "(40 x 20, 5 samples)"})
        EXPECT_NE(output.find(line), std::string::npos) << line << "\n" << output;
    EXPECT_NE(output.find("elapsed"), std::string::npos) << output;
    EXPECT_NE(output.find("left"), std::string::npos) << output;
    // Only the finished file remains: every temporary file was renamed over it.
    EXPECT_EQ(dir.entries(), std::vector<std::string>{"p.png"});
    unsigned w = 0, h = 0;
    EXPECT_EQ(read_rgb(png, w, h).size(), 40u * 20u * 3u);
    std::remove(log.c_str());
}

// A long render must not be lost to a target that cannot be written, so the tool has to find out
// before it draws. The test sees this from the missing progress line, not just from the exit code.
TEST(PreviewTool, UnwritableTargetsFailBeforeRendering)
{
    ScratchDir dir;
    mkdir((dir.path + "/folder").c_str(), 0755);
    struct Case {
        std::string target;
        std::string message;
    };
    // Three different causes: the parent folder does not exist, the parent exists but takes no new
    // files, and the target is itself a folder.
    const Case cases[] = {
        {dir.path + "/missing/out.png", "cannot create a file in"},
        {"/proc/preview_test_out.png", "cannot create a file in /proc"},
        {dir.path + "/folder", "is a directory"},
    };
    const std::string log = temp_path("unwritable.log");
    for (const Case& c : cases) {
        const int code = run_preview("--progressive --samples 1 --rect 0 0 8 8 -o '" + c.target + "'", log);
        const std::string output = read_all(log);
        EXPECT_EQ(code, 1) << c.target << "\n" << output;
        EXPECT_NE(output.find(c.message), std::string::npos) << c.target << "\n" << output;
        // Progress lines begin with the sample's number, so this text in the log would mean that
        // drawing had started.
        EXPECT_EQ(output.find("sample 1"), std::string::npos) << "rendered before failing: " << output;
    }
    // The listing also shows that trying out the targets left no temporary file in the folder.
    EXPECT_EQ(dir.entries(), std::vector<std::string>{"folder"}) << "nothing left behind";
    EXPECT_EQ(opendir((dir.path + "/folder").c_str()) != nullptr, true);
    std::remove(log.c_str());
}

// Writing through a temporary file and a rename would replace a symbolic link by a plain file. The
// two halves check a link whose target must be refused and a link whose target must be replaced.
TEST(PreviewTool, LinksStayLinks)
{
    ScratchDir dir;
    const std::string log = temp_path("links.log");
    // A link to a device: refused before drawing, as the device itself is; the link stays.
    const std::string full = dir.path + "/full.png";
    ASSERT_EQ(symlink("/dev/full", full.c_str()), 0);
    int code = run_preview("--samples 1 --rect 0 0 8 8 --shader '" CHEAP_SHADER "' -o '" + full + "'", log);
    std::string output = read_all(log);
    EXPECT_EQ(code, 1) << output;
    EXPECT_NE(output.find("-o " + full + " is a device, not a regular file"), std::string::npos) << output;
    EXPECT_EQ(output.find("sample 1 / 1"), std::string::npos) << output;
    char target[256] = {0};
    // readlink returns the length of the target, 9 for /dev/full, and writes no terminating zero.
    // The zeroed buffer and the size reduced by one supply it for the string comparison below.
    EXPECT_EQ(readlink(full.c_str(), target, sizeof target - 1), 9) << "the link is gone";
    EXPECT_STREQ(target, "/dev/full");

    // A link to a regular file: the file is replaced, the link stays.
    const std::string real = dir.path + "/real.png", link = dir.path + "/link.png";
    // The temporary stream closes at the end of the statement, so the old content is in the file
    // before the tool runs.
    std::ofstream(real) << "old";
    // The target is relative, so it counts from the link's own folder, not from the directory the
    // tool runs in. A tool that resolved it against the working directory would miss real.png.
    ASSERT_EQ(symlink("real.png", link.c_str()), 0);
    code = run_preview("--samples 1 --rect 0 0 8 8 --shader '" CHEAP_SHADER "' -o '" + link + "'", log);
    output = read_all(log);
    EXPECT_EQ(code, 0) << output;
    struct stat status;
    // lstat describes the link itself; stat would follow it and report a regular file even with
    // the link intact.
    ASSERT_EQ(lstat(link.c_str(), &status), 0);
    EXPECT_TRUE(S_ISLNK(status.st_mode));
    unsigned w = 0, h = 0;
    // Reads the target by its own name, so the new image must have landed there: the old content
    // "old" is no PNG.
    EXPECT_EQ(read_rgb(real, w, h).size(), 8u * 8u * 3u);
    // Three names and no more: neither half left a temporary file beside the link or its target.
    EXPECT_EQ(dir.entries(), (std::vector<std::string>{"full.png", "link.png", "real.png"}));
    std::remove(log.c_str());
}

// ---- Parts and merges -----------------------------------------------------------------------------

std::vector<uint8_t> read_bytes(const std::string& path)
{
    // An unreadable file gives an empty vector, as read_all gives an empty string.
    const std::string text = read_all(path);
    return std::vector<uint8_t>(text.begin(), text.end());
}

void write_bytes(const std::string& path, const std::vector<uint8_t>& bytes)
{
    // The unnamed stream is flushed and closed at the end of the statement, so the tool can read
    // the whole file as soon as this returns. An existing file is overwritten.
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

// The bytes with their checksum made anew (sum_file.h), so that a change reaches the checks behind it.
std::vector<uint8_t> resealed(std::vector<uint8_t> b)
{
    // The checksum covers the bytes before its own field and those after the header; the inner
    // call's result starts the outer one, which joins both stretches into one CRC. The field is
    // the last four bytes of the header, so nothing is left out. b must hold at least a full
    // header, or the subtraction wraps round.
    const uint32_t crc = crc32c(b.data() + SUM_FILE_HEADER_BYTES, b.size() - SUM_FILE_HEADER_BYTES,
                                crc32c(b.data(), SUM_FILE_CHECKSUM_AT));
    // Stored with the lowest byte first, as the sum file keeps its numbers. b is a copy, so the
    // caller's bytes stay unchanged.
    for (int i = 0; i < 4; ++i) b[SUM_FILE_CHECKSUM_AT + size_t(i)] = uint8_t(crc >> (8 * i));
    return b;
}

// The tool renders the good parts once. Each case then changes the bytes of a.sum in memory, saves
// them under the case's name and merges that file with a second one, so a refusal can be traced to
// the one change made.
TEST(PreviewMerge, BadPartsAreRefusedBeforeAnyRenderingWithOneLine)
{
    ScratchDir dir;
    const std::string log = dir.path + "/log", rect = " --rect 900 500 12 10 --shader '" CHEAP_SHADER "'";
    // Two good parts of a 2-sample image, and a part of the same image over another rectangle.
    const std::string parts[][2] = {{"1/2" + rect, "a.sum"},
                                    {"2/2" + rect, "b.sum"},
                                    {"2/2 --rect 901 500 12 10 --shader '" CHEAP_SHADER "'", "other_rect.sum"}};
    // The first string completes the --samples-of option and the second names the file. Part 1/2
    // of two samples is sample 0 and part 2/2 is sample 1, so a.sum and b.sum do not overlap.
    for (const auto& part : parts)
        ASSERT_EQ(
            run_preview("--samples 2 --samples-of " + part[0] + " --save-sum '" + dir.path + "/" + part[1] + "'", log),
            0)
            << read_all(log);
    const std::vector<uint8_t> good = read_bytes(dir.path + "/a.sum");
    // The cases write to fixed header offsets, write to the first sum and cut 100 bytes off the
    // end; all of that needs a file longer than its header.
    ASSERT_GT(good.size(), SUM_FILE_HEADER_BYTES);

    struct Case {
        const char* name;
        // A plain function pointer, so the lambdas in the table cannot capture anything; the bytes
        // come in by value and the changed copy goes out.
        std::vector<uint8_t> (*change)(std::vector<uint8_t>);  // made from a.sum
        std::string second;                                    // the file merged after it
        std::string message;
    };
    const Case cases[] = {
        {"truncated",
         [](std::vector<uint8_t> b) {
             b.resize(b.size() - 100);
             return b;
         },
         "b.sum", "truncated"},
        {"header_only",
         [](std::vector<uint8_t> b) {
             // 60 bytes are fewer than the 128 of the header, so the file ends before its size can
             // be worked out from a complete header.
             b.resize(60);
             return b;
         },
         "b.sum", "truncated"},
        {"longer",
         [](std::vector<uint8_t> b) {
             b.push_back(0);
             return b;
         },
         "b.sum", "1 bytes more than its header"},
        {"foreign",
         [](std::vector<uint8_t> b) {
             // Spoils the first letter of the INTROSUM signature.
             b[0] = 'X';
             return b;
         },
         "b.sum", "not a sum file of the preview"},
        {"empty", [](std::vector<uint8_t>) { return std::vector<uint8_t>(); }, "b.sum", "empty: not a sum file"},
        {"version",
         [](std::vector<uint8_t> b) {
             // The lowest byte of the version. The checksum is not renewed here, yet the version
             // must be the fault reported: it has to be checked before the checksum, since another
             // version may lay out the file differently.
             b[8] = 4;
             return b;
         },
         "b.sum", "format version 4, this preview reads version 3"},
        {"older_version",
         [](std::vector<uint8_t> b) {
             b[8] = 1;
             return b;
         },
         "b.sum", "format version 1 of an older preview, without a checksum; this preview reads version 3"},
        {"version_before_the_scale",
         [](std::vector<uint8_t> b) {
             b[8] = 2;
             return b;
         },
         "b.sum", "format version 2 of an older preview, without a pixel scale; this preview reads version 3"},
        {"damaged_header",
         [](std::vector<uint8_t> b) {
             // The same flip as in the shader case below, but without a new checksum: the checksum
             // has to catch it before the shader is compared.
             b[100] ^= 1;
             return b;
         },
         "b.sum", "damaged: its contents do not match its checksum"},
        {"shader",
         [](std::vector<uint8_t> b) {
             // Byte 100 belongs to the shader's digest. With the checksum renewed the file counts
             // as undamaged, and the comparison of shaders must refuse it.
             b[100] ^= 1;
             return resealed(b);
         },
         "b.sum", "rendered from another shader"},
        // A copy of a.sum beside a.sum: the same samples in two files.
        {"overlap", [](std::vector<uint8_t> b) { return b; }, "a.sum", "sample 0 is also in"},
        {"rectangle", [](std::vector<uint8_t> b) { return b; }, "other_rect.sum", "covers the rectangle 901 500 12 10"},
        {"unreadable", [](std::vector<uint8_t> b) { return b; }, "missing.sum", "cannot read it"},
        {"corrupt_sum",
         [](std::vector<uint8_t> b) {
             // Makes the first sum 0xffff = 65535. One sample of 8-bit codes adds up to 255 at
             // most, so the value is impossible although the renewed checksum fits.
             b[SUM_FILE_HEADER_BYTES] = 0xff;
             b[SUM_FILE_HEADER_BYTES + 1] = 0xff;
             return resealed(b);
         },
         "b.sum", "more than 255 x its 1 samples"},
    };
    const std::string png = dir.path + "/merged.png";
    for (const Case& c : cases) {
        // The case's name becomes a file name, hence the underscores instead of spaces. The
        // overlap case thus has two paths with equal content; the same path given twice is a
        // command line fault with exit code 2.
        const std::string first = dir.path + "/" + c.name + ".sum";
        write_bytes(first, c.change(good));
        const std::string second = dir.path + "/" + c.second;
        const int code =
            run_preview("--merge '" + first + "' '" + second + "' --shader '" CHEAP_SHADER "' -o '" + png + "'", log);
        const std::string output = read_all(log);
        EXPECT_EQ(code, 1) << c.name << "\n" << output;
        // One line, naming the file at fault and the fault; no GL work was started.
        const std::string at_fault = c.second == "b.sum" ? first : second;
        // With b.sum as the second file the changed first file is to blame. In the other cases the
        // first file is an exact copy of a.sum, and the message must name the second.
        EXPECT_EQ(output.rfind("preview: " + at_fault + ": ", 0), 0u) << c.name << "\n" << output;
        EXPECT_NE(output.find(c.message), std::string::npos) << c.name << "\n" << output;
        EXPECT_EQ(std::count(output.begin(), output.end(), '\n'), 1) << c.name << "\n" << output;
        // All cases share one output path, so an image written by any of them would show here.
        EXPECT_FALSE(file_exists(png)) << c.name;
    }

    // Parts of another shader than the one given.
    EXPECT_EQ(run_preview("--merge '" + dir.path + "/a.sum' '" + dir.path +
                              "/b.sum' --shader '" LITERAL_SHADER "' -o '" + png + "'",
                          log),
              1);
    // Both parts agree with each other here and differ just from the shader on the command line;
    // the first file given is the one named.
    EXPECT_NE(read_all(log).find("a.sum: rendered from another shader"), std::string::npos) << read_all(log);
    EXPECT_FALSE(file_exists(png));

    // The two good parts do merge: the refusals above came from the faults.
    ASSERT_EQ(run_preview("--merge '" + dir.path + "/b.sum' '" + dir.path + "/a.sum' --shader '" CHEAP_SHADER "' -o '" +
                              png + "'",
                          log),
              0)
        << read_all(log);
    // The parts were given as b.sum, then a.sum, so the merge must not depend on their order.
    EXPECT_NE(read_all(log).find("2 of 2 samples"), std::string::npos) << read_all(log);
    unsigned w = 0, h = 0;
    EXPECT_EQ(read_rgb(png, w, h).size(), 12u * 10u * 3u);
}

// ---- Posters -------------------------------------------------------------------------------------

// PSNR in dB of the 2 x 2 means of the poster against the picture, the picture shifted by (dx, dy)
// of its pixels (over the pixels both cover).
double psnr_of_means(const std::vector<uint8_t>& poster, const std::vector<uint8_t>& picture, int width, int height,
                     int dx, int dy)
{
    // Sums the squared errors over all channels and turns their mean into decibels: a mean square
    // of 65.025 gives 65025 / 65.025 = 1000, which is 30 dB. The shift must leave some overlap, or
    // count stays 0.
    double squares = 0.0;
    long count = 0;
    // The bounds keep y + dy inside the picture: with dy = 1, y stops before height - 1, and with
    // dy = -1 it starts at 1. The columns follow the same rule with dx.
    for (int y = std::max(0, -dy); y < std::min(height, height - dy); ++y)
        for (int x = std::max(0, -dx); x < std::min(width, width - dx); ++x)
            for (int c = 0; c < 3; ++c) {
                int sum = 0;
                for (int j = 0; j < 2; ++j)
                    for (int i = 0; i < 2; ++i) sum += poster[(size_t(2 * y + j) * 2 * width + 2 * x + i) * 3 + c];
                // The poster's rows are 2 * width pixels long and the picture's width pixels,
                // hence the two strides. Dividing by 4.0 keeps the fraction of the mean, which
                // integer division would drop.
                const double error = sum / 4.0 - picture[(size_t(y + dy) * width + x + dx) * 3 + c];
                squares += error * error;
                ++count;
            }
    return 10.0 * std::log10(255.0 * 255.0 / (squares / double(count)));
}

// Compares two runs that differ in --scale alone. The rectangle is given in frame pixels for both,
// so the poster's 64 x 48 pixels must show what the picture's 32 x 24 show.
TEST(PreviewPoster, TwiceThePixelsEachWayWithTheSameFramingAndRealDetail)
{
    // A rectangle of the car's nose, 4 samples, at scale 1 and at --scale 2.
    ScratchDir dir;
    const int width = 32, height = 24;
    const std::string rect = " --samples 4 --rect 880 470 32 24", log = dir.path + "/log";
    const std::string one = dir.path + "/one.png", two = dir.path + "/two.png";
    ASSERT_EQ(run_preview(rect + " -o '" + one + "'", log), 0) << read_all(log);
    ASSERT_EQ(run_preview(rect + " --scale 2 -o '" + two + "'", log), 0) << read_all(log);
    const std::string output = read_all(log);
    EXPECT_NE(output.find("at --scale 2: 64 x 48 pixels of a 3840 x 2160 poster"), std::string::npos) << output;
    EXPECT_NE(output.find("sample 4 / 4: "), std::string::npos) << output;
    EXPECT_NE(output.find("wrote " + two + " (64 x 48, 4 samples)"), std::string::npos) << output;
    unsigned w1 = 0, h1 = 0, w2 = 0, h2 = 0;
    const std::vector<uint8_t> picture = read_rgb(one, w1, h1), poster = read_rgb(two, w2, h2);
    ASSERT_EQ(w1, unsigned(width));
    ASSERT_EQ(h1, unsigned(height));
    ASSERT_EQ(w2, 2u * width);
    ASSERT_EQ(h2, 2u * height);

    // The same framing: the 2 x 2 means agree with the picture (the rest is the samples' noise), and
    // better than with the picture moved by one pixel in any direction.
    const double aligned = psnr_of_means(poster, picture, width, height, 0, 0);
    std::printf("PSNR of the 2 x 2 means against scale 1: %.1f dB\n", aligned);
    // 30 dB allows a root mean square error of about 8 codes, room for the noise of four samples
    // placed differently in the two runs.
    EXPECT_GE(aligned, 30.0);
    const int shifts[4][2] = {{1, 0}, {-1, 0}, {0, 1}, {0, -1}};
    for (const auto& shift : shifts) {
        const double moved = psnr_of_means(poster, picture, width, height, shift[0], shift[1]);
        // A margin of 1 dB means that the moved picture must have about 1.26 times the mean
        // squared error. A poster shifted by one frame pixel would match one of the moved pictures
        // better and fail.
        EXPECT_GE(aligned, moved + 1.0) << "moved by " << shift[0] << ", " << shift[1] << ": " << moved << " dB";
    }

    // Real detail, not an enlargement: most 2 x 2 blocks are not of one colour.
    int uneven = 0;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            int low = 255, high = 0;
            for (int j = 0; j < 2; ++j)
                for (int i = 0; i < 2; ++i)
                    for (int c = 0; c < 3; ++c) {
                        const int v = poster[(size_t(2 * y + j) * 2 * width + 2 * x + i) * 3 + c];
                        low = std::min(low, v), high = std::max(high, v);
                    }
            if (high - low > 2) ++uneven;
        }
    EXPECT_GE(uneven, width * height * 3 / 4) << uneven << " of " << width * height << " blocks";
}

TEST(PreviewPoster, TheLetterboxBarHasTwiceTheRows)
{
    // Image rows 120-149 of the frame: 15 rows of the top bar, 15 of the picture; at --scale 2,
    // 30 and 30.
    ScratchDir dir;
    const std::string png = dir.path + "/bar.png", log = dir.path + "/log";
    ASSERT_EQ(run_preview("--samples 1 --rect 952 120 16 30 --scale 2 -o '" + png + "'", log), 0) << read_all(log);
    unsigned w = 0, h = 0;
    const std::vector<uint8_t> rgb = read_rgb(png, w, h);
    ASSERT_EQ(w, 32u);
    ASSERT_EQ(h, 60u);
    // Counts the lit pixels of each row: none may be lit in the bar and all 32 must be in the
    // picture. A bar edge off by a single poster row therefore fails at row 29 or 30.
    for (unsigned row = 0; row < h; ++row) {
        int lit = 0;
        for (unsigned x = 0; x < w; ++x) {
            const uint8_t* p = &rgb[(size_t(row) * w + x) * 3];
            if (p[0] + p[1] + p[2] > 0) ++lit;
        }
        if (row < 30) EXPECT_EQ(lit, 0) << "bar row " << row;
        else EXPECT_EQ(lit, int(w)) << "picture row " << row;
    }
}

// a.sum and b.sum are the two halves of a poster at scale 2, and b1.sum is the second half at
// scale 1. The first part proves that matching halves merge; the table then mixes scales through
// each option that reads a sum file.
TEST(PreviewPoster, SumsCarryTheScaleAndOneOfAnotherScaleIsRefused)
{
    ScratchDir dir;
    const std::string log = dir.path + "/log", image = " --samples 2 --rect 900 500 8 8";
    // Adds the quotes the shell needs, so its result belongs in command lines alone. Calls that
    // open files directly use dir.path without quotes.
    auto path = [&](const std::string& name) { return "'" + dir.path + "/" + name + "'"; };
    // In a.sum the 8 x 8 rectangle becomes 16 x 16 drawn pixels, and a margin of 40 on each side
    // makes 96 x 96. With four channels of two bytes that is 73728 bytes after the header, the
    // size checked below.
    ASSERT_EQ(run_preview(image + " --scale 2 --samples-of 1/2 --save-sum " + path("a.sum"), log), 0) << read_all(log);
    ASSERT_EQ(run_preview(image + " --scale 2 --samples-of 2/2 --save-sum " + path("b.sum"), log), 0) << read_all(log);
    ASSERT_EQ(run_preview(image + " --samples-of 2/2 --save-sum " + path("b1.sum"), log), 0) << read_all(log);
    // The region: the 16 x 16 drawn pixels and a margin of 2 x 20 around them.
    EXPECT_EQ(read_bytes(dir.path + "/a.sum").size(), SUM_FILE_HEADER_BYTES + 96u * 96u * 4u * 2u);

    // The parts merge into the poster one run draws, byte for byte.
    ASSERT_EQ(
        run_preview("--merge " + path("b.sum") + " " + path("a.sum") + " --scale 2 -o " + path("merged.png"), log), 0)
        << read_all(log);
    ASSERT_EQ(run_preview(image + " --scale 2 -o " + path("one.png"), log), 0) << read_all(log);
    // Equality to the byte is a fair demand because the parts hold whole-number sums: adding them
    // in another order or grouping loses nothing.
    EXPECT_EQ(read_bytes(dir.path + "/merged.png"), read_bytes(dir.path + "/one.png"));
    unsigned w = 0, h = 0;
    EXPECT_EQ(read_rgb(dir.path + "/one.png", w, h).size(), 16u * 16u * 3u);

    // The middle of the file lies far behind the 128 header bytes, so the flipped bit is in a sum.
    // The checksum is left alone and no longer fits.
    std::vector<uint8_t> damaged = read_bytes(dir.path + "/b.sum");
    damaged[damaged.size() / 2] ^= 0x04;
    write_bytes(dir.path + "/damaged.sum", damaged);

    struct Case {
        const char* name;
        std::string arguments;
        std::string message;
    };
    // A command without --scale draws at scale 1, which is why the check and the continued part
    // below expect "not at --scale 1" in the message.
    const Case cases[] = {
        {"a merge of two scales", "--merge " + path("a.sum") + " " + path("b1.sum") + " -o " + path("x.png"),
         dir.path + "/b1.sum: drawn at --scale 1, " + dir.path + "/a.sum at --scale 2"},
        {"a merge at another scale",
         "--merge " + path("a.sum") + " " + path("b.sum") + " --scale 3 -o " + path("x.png"),
         dir.path + "/a.sum: drawn at --scale 2, not at --scale 3"},
        {"a part checked at another scale", "--check-sum " + path("a.sum") + image + " --samples-of 1/2",
         dir.path + "/a.sum was drawn at --scale 2, not at --scale 1"},
        {"a part continued at another scale", image + " --samples-of 1/2 --save-sum " + path("a.sum"),
         "--save-sum " + dir.path + "/a.sum was drawn at --scale 2, not at --scale 1: not continued"},
        {"a checkpoint continued at another scale",
         image + " --scale 3 --samples-of 1/2 --checkpoint " + path("a.sum") + " -o " + path("x.png"),
         "--checkpoint " + dir.path + "/a.sum was drawn at --scale 2, not at --scale 3: not continued"},
        {"a damaged part", "--merge " + path("a.sum") + " " + path("damaged.sum") + " -o " + path("x.png"),
         dir.path + "/damaged.sum: damaged: its contents do not match its checksum"},
        {"a shader without pixelScale", image + " --scale 2 --shader '" LITERAL_SHADER "' -o " + path("x.png"),
         "--scale 2 needs a shader with pixelScale (layout(location = 2) uniform float pixelScale); " LITERAL_SHADER
         " has none"},
    };
    // Kept for the comparison at the end: two cases name a.sum as a file to continue, through
    // --save-sum and --checkpoint, and so could overwrite it.
    const std::vector<uint8_t> a_before = read_bytes(dir.path + "/a.sum");
    for (const Case& c : cases) {
        const int code = run_preview(c.arguments, log);
        const std::string output = read_all(log);
        EXPECT_EQ(code, 1) << c.name << "\n" << output;
        // The refusal is the last line, and nothing was drawn.
        const size_t last = output.rfind('\n', output.size() - 2);
        // The search for the line break starts before the final one, so it finds the end of the
        // line before the last, or npos if there is one line. In "a\nb\n" it finds 1, and the last
        // line starts at 2. The message must stand exactly there; other lines may come before it.
        EXPECT_EQ(output.find("preview: " + c.message, last == std::string::npos ? 0 : last + 1),
                  last == std::string::npos ? 0 : last + 1)
            << c.name << "\n"
            << output;
        EXPECT_EQ(output.find("sample 1 /"), std::string::npos) << c.name << "\n" << output;
        EXPECT_FALSE(file_exists(dir.path + "/x.png")) << c.name;
    }
    EXPECT_EQ(read_bytes(dir.path + "/a.sum"), a_before) << "a refused part is left as it was";
}

// A sample of many seconds says how far it is while it is drawn: the paced shader's first sample,
// measured on this machine to take about 15 s, gets lines of the rows done and the drawing time
// left at least 5 s apart, on standard error like every line of the tool's own.
TEST(PreviewTool, ALongSampleSaysHowFarItIsWhileItIsDrawn)
{
    ScratchDir dir;
    // The shader is tuned to this machine by running the tool itself. An empty path means that the
    // measurement failed, and the test then stops instead of judging a sample of unknown length.
    const std::string shader = write_paced_shader(PREVIEW_EXECUTABLE, dir.path, 15.0, PACED_SHADER);
    ASSERT_FALSE(shader.empty()) << "the paced shader's time could not be measured";
    const std::string png = dir / "p.png", out = dir / "out.log", err = dir / "err.log";
    // Unlike run_preview, this sends the two streams to separate files, so that the empty standard
    // output can be checked.
    const std::string command = std::string("'") + PREVIEW_EXECUTABLE + "' --samples 1 --shader '" + shader + "' -o '" +
                                png + "' >'" + out + "' 2>'" + err + "'";
    ASSERT_EQ(std::system(command.c_str()), 0) << read_all(err);
    EXPECT_EQ(read_all(out), "");

    // The groups are the rows done and the rows in all. regex_match demands that the whole line
    // fits, so lines of another form are passed over.
    static const std::regex inside(R"(drawing sample 1 / 1: (\d+) of (\d+) rows, .+ so far, about .+ left)");
    std::istringstream lines(read_all(err));
    int previous_rows = 0, inside_lines = 0;
    bool sample_line = false;
    for (std::string line; std::getline(lines, line);) {
        std::smatch m;
        if (std::regex_match(line, m, inside)) {
            // Once the sample's closing line has appeared, a line about rows still to be drawn
            // would be out of order.
            EXPECT_FALSE(sample_line) << "after the sample's own line: " << line;
            const int rows = std::stoi(m[1]), of = std::stoi(m[2]);
            // Starting from 0, the rows must grow from line to line, and the first line must
            // already report some.
            EXPECT_GT(rows, previous_rows) << line;
            // Stays below the total, because a finished sample is reported by its own line and not
            // by one of these.
            EXPECT_LT(rows, of) << line;
            previous_rows = rows;
            ++inside_lines;
        }
        // Stays true once the closing line was seen. The lines from inside the sample begin with
        // "drawing", so the prefix test does not take them for it.
        sample_line = sample_line || line.rfind("sample 1 / 1: ", 0) == 0;
    }
    // One line is enough: about 15 s at a spacing of 5 s leaves room for a sample that runs faster
    // than it was measured.
    EXPECT_GE(inside_lines, 1) << read_all(err);
    EXPECT_TRUE(sample_line) << read_all(err);
    EXPECT_NE(read_all(err).find("finishing: passes 1 and 2"), std::string::npos) << read_all(err);
}

}  // namespace
