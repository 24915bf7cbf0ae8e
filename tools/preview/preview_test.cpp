// Runs the preview tool as a program and checks what it writes.
#include <gtest/gtest.h>
#include <png.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#ifndef PREVIEW_EXECUTABLE
#error "PREVIEW_EXECUTABLE must name the preview program"
#endif

namespace {

std::string tempPath(const std::string& name) {
    return testing::TempDir() + "preview_test_" + std::to_string(getpid()) + "_" + name;
}

// Runs preview with the arguments, its output going to logPath; returns its exit code.
int runPreview(const std::string& arguments, const std::string& logPath) {
    const std::string command =
        std::string("'") + PREVIEW_EXECUTABLE + "' " + arguments + " >'" + logPath + "' 2>&1";
    const int status = std::system(command.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string readAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool fileExists(const std::string& path) { return std::ifstream(path).good(); }

uint32_t bigEndian32(const std::string& bytes, size_t at) {
    return uint32_t(uint8_t(bytes[at])) << 24 | uint32_t(uint8_t(bytes[at + 1])) << 16 |
           uint32_t(uint8_t(bytes[at + 2])) << 8 | uint32_t(uint8_t(bytes[at + 3]));
}

TEST(PreviewTool, WritesTheRectangleAsPngWithTheLetterboxRowsBlack) {
    // Columns 952-967, image rows 120-149 counted from the top: rows 120-134 lie in the top
    // letterbox band (window rows 945-959), rows 135-149 in the picture (window rows 930-944).
    const int width = 16, height = 30, firstPictureRow = 15;
    const std::string png = tempPath("rect.png"), log = tempPath("rect.log");
    std::remove(png.c_str());
    const int code =
        runPreview("--samples 1 --rect 952 120 16 30 -o '" + png + "'", log);
    const std::string output = readAll(log);
    ASSERT_EQ(code, 0) << output;
    EXPECT_NE(output.find("sample 1 / 1: "), std::string::npos) << output;
    EXPECT_NE(output.find("total: "), std::string::npos) << output;

    // Signature and IHDR: 8-bit RGB, width x height.
    const std::string bytes = readAll(png);
    ASSERT_GE(bytes.size(), 33u);
    EXPECT_EQ(bytes.substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8));
    EXPECT_EQ(bigEndian32(bytes, 8), 13u);
    EXPECT_EQ(bytes.substr(12, 4), "IHDR");
    EXPECT_EQ(bigEndian32(bytes, 16), uint32_t(width));
    EXPECT_EQ(bigEndian32(bytes, 20), uint32_t(height));
    EXPECT_EQ(int(uint8_t(bytes[24])), 8);  // bit depth
    EXPECT_EQ(int(uint8_t(bytes[25])), 2);  // colour type: RGB

    png_image image;
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    ASSERT_TRUE(png_image_begin_read_from_file(&image, png.c_str())) << image.message;
    image.format = PNG_FORMAT_RGB;
    std::vector<uint8_t> rgb(PNG_IMAGE_SIZE(image));
    ASSERT_TRUE(png_image_finish_read(&image, nullptr, rgb.data(), 0, nullptr)) << image.message;
    ASSERT_EQ(rgb.size(), size_t(width) * height * 3);

    // The letterbox rows are black; every picture pixel is lit (the finishing pass lifts the
    // blacks), so a flipped or unrendered image fails too.
    for (int row = 0; row < height; ++row) {
        for (int x = 0; x < width; ++x) {
            const uint8_t* p = &rgb[(size_t(row) * width + x) * 3];
            const int sum = p[0] + p[1] + p[2];
            if (row < firstPictureRow)
                EXPECT_EQ(sum, 0) << "letterbox pixel " << x << ", " << row;
            else
                EXPECT_GT(sum, 0) << "picture pixel " << x << ", " << row;
        }
    }
    std::remove(png.c_str());
    std::remove(log.c_str());
}

TEST(PreviewTool, RejectsBadArgumentsWithoutWritingAnImage) {
    const char* const cases[] = {
        "--samples 0",           "--samples 257",       "--samples 4x",
        "--samples",             "--rect 1910 0 20 10", "--rect 0 1075 10 10",
        "--rect 0 0 0 5",        "--rect -1 0 5 5",     "--rect 1 2 3",
        "--frobnicate",
    };
    const std::string png = tempPath("bad.png"), log = tempPath("bad.log");
    for (const char* arguments : cases) {
        std::remove(png.c_str());
        // The output option comes first, so that a case missing values does not swallow it.
        EXPECT_EQ(runPreview("-o '" + png + "' " + arguments, log), 2) << arguments;
        EXPECT_NE(readAll(log).find("usage: preview"), std::string::npos) << arguments;
        EXPECT_FALSE(fileExists(png)) << arguments;
    }
    std::remove(log.c_str());
}

}  // namespace
