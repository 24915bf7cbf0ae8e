// The screenshot writer and the GL error dump against fakes of GL.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include "capture.h"
#include "fakes.h"
#include "temp_dir.h"

namespace {

// A file that cannot be opened gives an empty vector, so the size check in the test is what
// reports it. Binary mode keeps the bytes as written.
std::vector<unsigned char> read_bytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<unsigned char>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

class Capture : public testing::Test {
protected:
    void SetUp() override
    {
        fake_reset();
        // A fatal failure in SetUp keeps the test body from running, so no test writes to a path
        // without a folder.
        ASSERT_FALSE(dir_.path.empty());
    }
    TempDir dir_{"capture_unit"};
};

TEST_F(Capture, FullHdScreenshotHeaderSizeAndPixelOrder)
{
    const std::string path = dir_ / "shot.tga";
    // 1920 * 1080 * 3 = 6220800 bytes is a multiple of these 6, so the last pixel of the image is
    // the second of the two.
    fake.read_pixels = {10, 20, 30, 40, 50, 60};  // red, green, blue of two pixels, repeated
    ASSERT_TRUE(save_screenshot_tga(path.c_str(), 1920, 1080));

    const std::vector<unsigned char> file = read_bytes(path);
    ASSERT_EQ(file.size(), 18u + 6220800u);
    const std::vector<unsigned char> header(file.begin(), file.begin() + 18);
    // An uncompressed true-colour TGA (type 2) with the sizes low byte first: 128 + 7 * 256 = 1920
    // and 56 + 4 * 256 = 1080, then 24 bits per pixel.
    EXPECT_EQ(header, (std::vector<unsigned char>{0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 128, 7, 56, 4, 24, 0}));
    EXPECT_EQ(std::vector<unsigned char>(file.begin() + 18, file.begin() + 24),
              (std::vector<unsigned char>{30, 20, 10, 60, 50, 40}))
        << "blue, green, red";
    EXPECT_EQ(std::vector<unsigned char>(file.end() - 3, file.end()), (std::vector<unsigned char>{60, 50, 40}));

    // The alignment has to be set before the read, or GL pads rows whose length is no multiple of
    // 4. Comparing the whole list also rules out further recorded calls.
    const std::vector<std::string> calls = {"glPixelStorei(PACK_ALIGNMENT,1)", "glReadBuffer(FRONT)",
                                            "glReadPixels(0,0,1920,1080,RGB,UNSIGNED_BYTE)"};
    EXPECT_EQ(fake.calls, calls);
}

TEST_F(Capture, FailedWritesAndBadSizesAreFalse)
{
    struct Case {
        const char* name;
        std::string path;
        int width, height;
        bool reads;  // the pixels are read before the failure
    };
    // Writes to /dev/full fail for lack of space. The 2 x 2 picture is 18 + 12 = 30 bytes, which a
    // stream can buffer until it closes; the large one overflows the buffer earlier. A width of
    // 65536 does not fit the two header bytes.
    const Case cases[] = {
        {"device full, caught when closing", "/dev/full", 2, 2, true},
        {"device full, caught when writing", "/dev/full", 1920, 1080, true},
        {"folder missing", dir_ / "no/such/folder/shot.tga", 4, 4, true},
        {"zero width", dir_ / "a.tga", 0, 4, false},
        {"negative height", dir_ / "b.tga", 4, -1, false},
        {"width beyond 16 bits", dir_ / "c.tga", 65536, 1, false},
    };
    for (const Case& c : cases) {
        // find_call searches from the start, so a read left from the case before would count for
        // this one.
        fake.calls.clear();
        EXPECT_FALSE(save_screenshot_tga(c.path.c_str(), c.width, c.height)) << c.name;
        EXPECT_EQ(find_call("glReadPixels(0,0," + std::to_string(c.width) + "," + std::to_string(c.height) +
                            ",RGB,UNSIGNED_BYTE)") >= 0,
                  c.reads)
            << c.name;
    }
    EXPECT_NE(access((dir_ / "a.tga").c_str(), F_OK), 0) << "no file for a size that is refused";
}

TEST_F(Capture, ErrorDumpNamesEveryPendingErrorThenSaysValid)
{
    // 0x503 has no name in the dump: it gives a line with an empty name, and the dump goes on to
    // the closing line.
    fake.gl_errors = {0x500, 0x501, 0x502, 0x505, 0x506, 0x503};
    testing::internal::CaptureStdout();
    gl_check_errors("render.cpp", 42);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "render.cpp:42\tINVALID_ENUM\n"
                                                      "render.cpp:42\tINVALID_VALUE\n"
                                                      "render.cpp:42\tINVALID_OPERATION\n"
                                                      "render.cpp:42\tOUT_OF_MEMORY\n"
                                                      "render.cpp:42\tINVALID_FRAMEBUFFER_OPERATION\n"
                                                      "render.cpp:42\t\n"
                                                      "render.cpp:42\t(gl valid)\n");

    // The first dump took all queued errors, so only the closing line is left.
    testing::internal::CaptureStdout();
    gl_check_errors("x", -1);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "x:-1\t(gl valid)\n");
}

TEST_F(Capture, ErrorDumpEndsWhenErrorsNeverClear)
{
    fake.gl_errors = std::deque<uint32_t>(1000, 0x502);
    testing::internal::CaptureStdout();
    gl_check_errors("loop", 1);
    const std::string out = testing::internal::GetCapturedStdout();
    const std::string last = "loop:1\t(gl valid)\n";
    ASSERT_GE(out.size(), last.size());
    EXPECT_EQ(out.substr(out.size() - last.size()), last);
    // Fewer than 992 left means that more than 8 were taken; more than 900 left means fewer than
    // 100, so the loop has a bound of its own.
    EXPECT_LT(fake.gl_errors.size(), 1000u - 8) << "several errors were taken";
    EXPECT_GT(fake.gl_errors.size(), 900u) << "but not forever";
}

}  // namespace
