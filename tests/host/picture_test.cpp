// F12's file: PNG, top row first, the next free name intro-NNN.png created exclusively.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <sys/resource.h>
#include <unistd.h>

#include "capture.h"
#include "fakes.h"
#include "png_read.h"
#include "temp_dir.h"

namespace {

// These tests check how an RGB buffer becomes a numbered PNG in the working directory, and what is
// printed when that fails. The fixture moves the process into a scratch folder, so numbering
// starts from intro-000.png in each test. A test typically builds a gradient, saves it while
// standard output is captured, then compares the printed line, the success flag and the files left
// on disk. The working directory, resource limits and signal handlers belong to the whole process,
// so whatever is changed must be put back.
std::vector<unsigned char> read_bytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<unsigned char>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Runs in a scratch folder as the working directory.
class PicturePng : public testing::Test {
protected:
    void SetUp() override
    {
        fake_reset();
        ASSERT_FALSE(dir_.path.empty());
        ASSERT_NE(getcwd(previous_, sizeof previous_), nullptr);
        // A fatal assertion in SetUp skips the test body, so no test writes pictures outside the
        // scratch folder.
        ASSERT_EQ(chdir(dir_.path.c_str()), 0);
    }
    // getcwd gave an absolute path, so this works even after a test has deleted the scratch
    // folder.
    void TearDown() override { ASSERT_EQ(chdir(previous_), 0); }
    // The printed line and the result of saving rgb.
    static std::string saved(const std::vector<unsigned char>& rgb, int width, int height, bool& ok)
    {
        testing::internal::CaptureStdout();
        ok = save_picture_png(rgb.data(), width, height);
        return testing::internal::GetCapturedStdout();
    }
    TempDir dir_{"picture_unit"};
    char previous_[4096] = {0};
};

// A picture whose every pixel says where it is: red the column, green the row (from the top), blue
// both mixed.
std::vector<unsigned char> gradient(int width, int height)
{
    std::vector<unsigned char> rgb(static_cast<size_t>(width) * static_cast<size_t>(height) * 3);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            // Rows are packed without padding: with width 4, column 1 of row 2 starts at byte (2 *
            // 4 + 1) * 3 = 27.
            unsigned char* p = &rgb[(static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(x)) * 3];
            // Values wrap at 256: column 300 of row 0 gets red 44 and blue 900 % 256 = 132.
            p[0] = static_cast<unsigned char>(x);
            p[1] = static_cast<unsigned char>(y);
            p[2] = static_cast<unsigned char>(x * 3 + y * 7);
        }
    return rgb;
}

TEST_F(PicturePng, HoldsThePixelsTopRowFirst)
{
    struct Case {
        int width, height;
    };
    const Case cases[] = {{1, 1}, {3, 2}, {257, 5}, {1920, 1080}};
    int n = 0;
    for (const Case& c : cases) {
        const std::vector<unsigned char> rgb = gradient(c.width, c.height);
        bool ok = false;
        char name[32];
        // All cases save into the same folder, so the expected number rises by one per case.
        std::snprintf(name, sizeof name, "intro-%03d.png", n++);
        EXPECT_EQ(saved(rgb, c.width, c.height, ok), std::string("Picture saved to ") + name + "\n");
        EXPECT_TRUE(ok);
        unsigned width = 0, height = 0;
        EXPECT_EQ(read_png(name, &width, &height), rgb) << c.width << " x " << c.height;
        EXPECT_EQ(width, static_cast<unsigned>(c.width));
        EXPECT_EQ(height, static_cast<unsigned>(c.height));
        const std::vector<unsigned char> file = read_bytes(name);
        // Fatal, because the next line reads eight bytes from the start.
        ASSERT_GE(file.size(), 8u);
        EXPECT_EQ(std::string(file.begin(), file.begin() + 8), "\x89PNG\r\n\x1a\n");
    }
}

TEST_F(PicturePng, TakesTheNextFreeNameAndNeverOverwrites)
{
    // Each temporary stream closes at the end of its statement, so the text is on disk before the
    // first save.
    for (const char* taken : {"intro-000.png", "intro-002.png"}) std::ofstream(taken) << "kept";
    const std::vector<unsigned char> rgb = gradient(4, 4);
    bool ok = false;
    EXPECT_EQ(saved(rgb, 4, 4, ok), "Picture saved to intro-001.png\n");
    EXPECT_TRUE(ok);
    // 001 was just written and 002 was taken beforehand, so the search skips both.
    EXPECT_EQ(saved(rgb, 4, 4, ok), "Picture saved to intro-003.png\n");
    EXPECT_TRUE(ok);
    for (const char* taken : {"intro-000.png", "intro-002.png"})
        EXPECT_EQ(read_bytes(taken), (std::vector<unsigned char>{'k', 'e', 'p', 't'})) << taken;
    EXPECT_EQ(read_png("intro-003.png"), rgb);
}

TEST_F(PicturePng, FailureSaysWhyAndLeavesNoFile)
{
    for (int n = 0; n < 1000; ++n) {
        char name[32];
        std::snprintf(name, sizeof name, "intro-%03d.png", n);
        std::ofstream(name) << "";
    }
    const std::vector<unsigned char> rgb = gradient(2, 2);
    // Starts as true, so the check for false proves that the save reported failure.
    bool ok = true;
    EXPECT_EQ(saved(rgb, 2, 2, ok), "Picture not saved: intro-000.png to intro-999.png all exist.\n");
    EXPECT_FALSE(ok);

    // The working directory itself is gone.
    std::system(("rm -rf '" + dir_.path + "'").c_str());
    // The process still stands in the deleted folder, where creating even the first name fails
    // with ENOENT.
    EXPECT_EQ(saved(rgb, 2, 2, ok), "Picture not saved to intro-000.png: No such file or directory.\n");
    EXPECT_FALSE(ok);
}

TEST_F(PicturePng, FailedWriteRemovesThePartialFile)
{
    // Files of this process may not grow beyond 100 bytes: the write fails part way.
    rlimit previous{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &previous), 0);
    // By default SIGXFSZ ends the process; ignored, it lets the write fail with EFBIG instead.
    void (*previous_handler)(int) = std::signal(SIGXFSZ, SIG_IGN);
    rlimit small = previous;
    // Only the soft limit drops; the unchanged hard limit lets the old value be restored without
    // privileges.
    small.rlim_cur = 100;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    const std::vector<unsigned char> rgb = gradient(64, 64);
    bool ok = true;
    // The captured output goes to a file under the same limit, but the expected line is only 52
    // bytes.
    const std::string line = saved(rgb, 64, 64, ok);
    // Restored before any expectation, so a failing check cannot leave later tests limited.
    setrlimit(RLIMIT_FSIZE, &previous);
    std::signal(SIGXFSZ, previous_handler);

    EXPECT_EQ(line, "Picture not saved to intro-000.png: File too large.\n");
    EXPECT_FALSE(ok);
    EXPECT_NE(access("intro-000.png", F_OK), 0) << "no partial file under a complete-looking name";
}

TEST_F(PicturePng, NothingShownYetSavesNothing)
{
    testing::internal::CaptureStdout();
    const bool ok = save_window_picture();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Picture not saved: nothing has been shown yet.\n");
    EXPECT_FALSE(ok);
    EXPECT_NE(access("intro-000.png", F_OK), 0);
}

}  // namespace
