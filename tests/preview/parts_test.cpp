// The pieces a distributed render is made of, without GL: SHA-256, sample sets, the sum file.
#include <gtest/gtest.h>

#include <string>

#include "draw_progress.h"
#include "frame/frame_areas.h"
#include "frame/frame_part.h"
#include "sample_set.h"
#include "sha256.h"
#include "crc32c.h"
#include "sum_file.h"

namespace {

TEST(Sha256, KnownVectors)
{
    struct Case {
        std::string message;
        const char* digest;
    };
    const Case cases[] = {
        {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        // 56 bytes: the length no longer fits the first block.
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        {std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
    };
    for (const Case& c : cases) EXPECT_EQ(sha256_hex(sha256(c.message)), c.digest) << c.message.size() << " bytes";
}

TEST(SampleSets, ListsAndPartsThatParse)
{
    struct Case {
        bool part;
        const char* text;
        int n;
        const char* expected;  // as format_sample_set writes it
    };
    const Case cases[] = {
        {false, "0-31,64", 256, "0-31,64"},
        {false, "7", 8, "7"},
        {false, "5,0,2-3", 16, "0,2,3,5"},
        {false, "255", 256, "255"},
        {true, "1/2", 4, "0,2"},
        {true, "2/2", 4, "1,3"},
        {true, "1/1", 3, "0-2"},
        {true, "4/4", 4, "3"},
        {true, "3/16", 64, "2,18,34,50"},
    };
    for (const Case& c : cases) {
        const SampleSet set = c.part ? parse_sample_part(c.text, c.n) : parse_sample_list(c.text, c.n);
        EXPECT_EQ(format_sample_set(set), c.expected) << c.text;
        // What format_sample_set writes reads back as the same set.
        EXPECT_EQ(parse_sample_list(format_sample_set(set), c.n), set) << c.text;
    }
}

TEST(SampleSets, PartsCoverTheImageOnceAndEachCellEvenly)
{
    for (int m : {1, 2, 3, 5, 16, 256}) {
        SampleSet all;
        for (int k = 1; k <= m; ++k) {
            const SampleSet part = parse_sample_part(std::to_string(k) + "/" + std::to_string(m), 256);
            EXPECT_TRUE((all & part).none()) << k << "/" << m;
            all |= part;
            if (m <= 16 && 16 % m == 0) {  // every sub-pixel cell (index mod 16) the same number of times
                int cells[16] = {};
                for (int i = 0; i < 256; ++i)
                    if (part.test(size_t(i))) ++cells[i % 16];
                for (int cell = 0; cell < 16; ++cell)
                    EXPECT_EQ(cells[cell], (cell % m == k - 1) ? 16 : 0) << k << "/" << m << " cell " << cell;
            }
        }
        EXPECT_TRUE(all.all()) << m;
    }
}

TEST(SampleSets, BadFormsAreRefusedWithTheReason)
{
    struct Case {
        bool part;
        const char* text;
        int n;
        const char* message;
    };
    const Case cases[] = {
        {false, "", 256, "empty item"},
        {false, "1,,2", 256, "empty item"},
        {false, "3,", 256, "empty item"},
        {false, "0-", 256, "is not a sample index"},
        {false, "-3", 256, "is not a sample index"},
        {false, " 1", 256, "is not a sample index"},
        {false, "x", 256, "is not a sample index"},
        {false, "1-2-3", 256, "is not a sample index"},
        {false, "3-1", 256, "runs backwards"},
        {false, "0-256", 256, "sample 256 is not below the image's 256 samples"},
        {false, "4", 4, "sample 4 is not below"},
        {false, "1,0-2", 256, "sample 1 is listed twice"},
        {true, "", 256, "is not a part k/m"},
        {true, "2", 256, "is not a part k/m"},
        {true, "0/2", 256, "is not a part k/m"},
        {true, "1/0", 256, "is not a part k/m"},
        {true, "1/2/3", 256, "is not a part k/m"},
        {true, "a/b", 256, "is not a part k/m"},
        {true, "3/2", 256, "k is greater than m"},
        {true, "1/5", 4, "leave some parts empty"},
    };
    for (const Case& c : cases) {
        try {
            if (c.part) parse_sample_part(c.text, c.n);
            else parse_sample_list(c.text, c.n);
            ADD_FAILURE() << "\"" << c.text << "\" was accepted";
        } catch (const SampleSetError& e) {
            EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << c.text << ": " << e.what();
        }
    }
}

TEST(SumFile, RoundTripsAndKeepsTheDocumentedLayout)
{
    SumFile part;
    part.image_rect = FrameArea{1900, 3, 20, 2};
    part.region = frame_part(part.image_rect).sum_area;  // cut by the frame's right and top edges
    part.image_samples = 4;
    part.samples.set(1);
    part.samples.set(3);
    part.shader = sha256("shader");
    for (int i = 0; i < part.region.width * part.region.height * 4; ++i) part.sums.push_back(uint16_t(i % 511));
    const std::vector<uint8_t> bytes = encode_sum_file(part);
    ASSERT_EQ(bytes.size(), 128 + 2 * part.sums.size());
    EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + 8), "INTROSUM");
    EXPECT_EQ(bytes[8], 3);                       // version
    EXPECT_EQ(bytes[12] | bytes[13] << 8, 1920);  // frame width
    EXPECT_EQ(bytes[36] | bytes[37] << 8, 1880);  // region x
    EXPECT_EQ(bytes[56], 2);                      // samples in the file
    EXPECT_EQ(bytes[60], 0x0a);                   // indices 1 and 3
    EXPECT_EQ(bytes[128] | bytes[129] << 8, 0);   // the first sum
    EXPECT_EQ(bytes[130] | bytes[131] << 8, 1);
    // The checksum at 124 covers every other byte.
    std::vector<uint8_t> without = bytes;
    without.erase(without.begin() + 124, without.begin() + 128);
    EXPECT_EQ(uint32_t(bytes[124] | bytes[125] << 8 | bytes[126] << 16 | uint32_t(bytes[127]) << 24),
              crc32c(without.data(), without.size()));

    const SumFile back = decode_sum_file(std::string(bytes.begin(), bytes.end()));
    EXPECT_TRUE(same_area(back.image_rect, part.image_rect));
    EXPECT_TRUE(same_area(back.region, part.region));
    EXPECT_EQ(back.image_samples, 4);
    EXPECT_EQ(back.samples, part.samples);
    EXPECT_EQ(back.shader, part.shader);
    EXPECT_EQ(back.sums, part.sums);

    // A sum above 255 x the file's 2 samples cannot come from 8-bit codes, even under a checksum
    // that fits.
    std::vector<uint8_t> bad = bytes;
    bad[128] = uint8_t(511 & 0xff);
    bad[129] = uint8_t(511 >> 8);
    without = bad;
    without.erase(without.begin() + 124, without.begin() + 128);
    const uint32_t crc = crc32c(without.data(), without.size());
    for (int i = 0; i < 4; ++i) bad[size_t(124 + i)] = uint8_t(crc >> (8 * i));
    EXPECT_THROW(decode_sum_file(std::string(bad.begin(), bad.end())), SumFileError);
}

// The bytes with their checksum made to fit, as a file written so would have it.
std::vector<uint8_t> with_checksum(std::vector<uint8_t> bytes)
{
    std::vector<uint8_t> without = bytes;
    without.erase(without.begin() + 124, without.begin() + 128);
    const uint32_t crc = crc32c(without.data(), without.size());
    for (int i = 0; i < 4; ++i) bytes[size_t(124 + i)] = uint8_t(crc >> (8 * i));
    return bytes;
}

// A poster's part: the drawn frame's size in the header, the region in drawn pixels (the rectangle
// and the margins K times larger, cut by the drawn frame's edges); a drawn size that is no scale of
// the frame, or a region of another scale, cannot be.
TEST(SumFile, APosterKeepsItsScaleAndItsRegionInDrawnPixels)
{
    SumFile part;
    part.scale = 3;
    part.image_rect = FrameArea{1900, 3, 20, 2};
    part.region = frame_part(scaled(part.image_rect, 3), 3).sum_area;
    EXPECT_TRUE(same_area(part.region, FrameArea{5700 - 60, 0, 60 + 60, 9 + 6 + 60}));
    part.image_samples = 2;
    part.samples.set(0);
    part.shader = sha256("shader");
    part.sums.assign(size_t(part.region.width) * part.region.height * 4, 255);
    const std::vector<uint8_t> bytes = encode_sum_file(part);
    EXPECT_EQ(bytes[12] | bytes[13] << 8, 5760);  // the drawn width
    EXPECT_EQ(bytes[16] | bytes[17] << 8, 3240);  // and height
    const SumFile back = decode_sum_file(std::string(bytes.begin(), bytes.end()));
    EXPECT_EQ(back.scale, 3);
    EXPECT_TRUE(same_area(back.region, part.region));
    EXPECT_EQ(back.sums, part.sums);

    struct Case {
        const char* name;
        int width, height;
        const char* message;
    };
    const Case cases[] = {
        {"not a multiple of the frame", 3000, 3240, "made for a 3000 x 3240 frame"},
        {"width and height of two scales", 5760, 2160, "made for a 5760 x 2160 frame"},
        {"beyond the largest scale", 1920 * 17, 1080 * 17, "made for a 32640 x 18360 frame"},
        {"the region of another scale", 3840, 2160, "is not the area"},
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> bad = bytes;
        for (int i = 0; i < 4; ++i) {
            bad[size_t(12 + i)] = uint8_t(uint32_t(c.width) >> (8 * i));
            bad[size_t(16 + i)] = uint8_t(uint32_t(c.height) >> (8 * i));
        }
        bad = with_checksum(bad);
        try {
            decode_sum_file(std::string(bad.begin(), bad.end()));
            ADD_FAILURE() << c.name << " was accepted";
        } catch (const SumFileError& e) {
            EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << c.name << ": " << e.what();
        }
    }

    // Parts of one image at two scales are not added up.
    SumFile other = part;
    other.scale = 1;
    other.region = frame_part(part.image_rect).sum_area;
    other.samples.reset();
    other.samples.set(1);
    try {
        check_parts({part, other}, {"a.sum", "b.sum"}, part.shader, "shader.glsl");
        ADD_FAILURE() << "parts of two scales were accepted";
    } catch (const SumFileError& e) {
        EXPECT_STREQ(e.what(), "b.sum: drawn at --scale 1, a.sum at --scale 3");
    }
}

TEST(Crc32c, KnownVectorsAndPiecewise)
{
    EXPECT_EQ(crc32c("", 0), 0u);
    EXPECT_EQ(crc32c("123456789", 9), 0xE3069283u);
    const std::vector<uint8_t> zeros(32, 0), ones(32, 0xff);
    EXPECT_EQ(crc32c(zeros.data(), zeros.size()), 0x8A9136AAu);  // RFC 3720, B.4
    EXPECT_EQ(crc32c(ones.data(), ones.size()), 0x62A8AB43u);
    // Any split gives the same (the 8-byte steps and the byte tail agree).
    const std::string text = "The quick brown fox jumps over the lazy dog, twice over and again.";
    for (size_t split = 0; split <= text.size(); ++split)
        EXPECT_EQ(crc32c(text.data() + split, text.size() - split, crc32c(text.data(), split)),
                  crc32c(text.data(), text.size()))
            << split;
}

// The damage a crash of the file system or a bad copy leaves, each found (a file of a 64 x 40
// rectangle: 66 KiB).
TEST(SumFile, DamagedFilesAreRefusedWithTheCause)
{
    SumFile part;
    part.image_rect = FrameArea{900, 500, 64, 40};
    part.region = frame_part(part.image_rect).sum_area;
    part.image_samples = 8;
    part.samples.set(5);
    part.shader = sha256("shader");
    for (int i = 0; i < part.region.width * part.region.height * 4; ++i) part.sums.push_back(uint16_t(i * 7 % 256));
    const std::vector<uint8_t> good = encode_sum_file(part);
    ASSERT_GT(good.size(), 3u * 4096);
    struct Case {
        const char* name;
        void (*damage)(std::vector<uint8_t>&);
        const char* message;
    };
    const Case cases[] = {
        {"4 KiB zeroed in the middle",
         [](std::vector<uint8_t>& b) {
             std::fill(b.begin() + long(b.size() / 2), b.begin() + long(b.size() / 2 + 4096), 0);
         },
         "damaged: its contents do not match its checksum"},
        {"one sum changed, still possible", [](std::vector<uint8_t>& b) { b[b.size() / 2] ^= 0x01; }, "damaged"},
        {"one header byte changed", [](std::vector<uint8_t>& b) { b[70] ^= 0x40; }, "damaged"},
        {"the checksum changed", [](std::vector<uint8_t>& b) { b[125] ^= 0x10; }, "damaged"},
        {"the last 4 KiB cut", [](std::vector<uint8_t>& b) { b.resize(b.size() - 4096); },
         "truncated: 62592 bytes of the 66688 its header announces"},
        {"older format", [](std::vector<uint8_t>& b) { b[8] = 1; },
         "format version 1 of an older preview, without a checksum"},
        {"the format before the scale", [](std::vector<uint8_t>& b) { b[8] = 2; },
         "format version 2 of an older preview, without a pixel scale; this preview reads version 3"},
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> bytes = good;
        c.damage(bytes);
        try {
            decode_sum_file(std::string(bytes.begin(), bytes.end()));
            ADD_FAILURE() << c.name << " was accepted";
        } catch (const SumFileError& e) {
            EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << c.name << ": " << e.what();
        }
    }
    EXPECT_NO_THROW(decode_sum_file(std::string(good.begin(), good.end())));
}

// Strips of pass 0: 16 rows before anything is measured, then the rows of STRIP_SECONDS at the
// rate so far, a letterbox row counting 1/64 of a band row; ends on multiples of 16, and the end of
// the area when less than 16 rows would be left.
TEST(DrawProgress, StripsHoldTheirSecondsOfWork)
{
    struct Case {
        int first, end, scale;
        double seconds_per_work;
        int expected;
    };
    const Case cases[] = {
        {0, 1080, 1, -1.0, 16},      // not measured yet
        {5, 1080, 1, -1.0, 32},      // to the next multiple of 16
        {520, 600, 1, -1.0, 544},    // a --rect's sum area: 16 rows, to a multiple of 16
        {590, 600, 1, -1.0, 600},    // less than 16 rows would be left
        {160, 1080, 1, 0.01, 272},   // 100 band rows, up to a multiple of 16
        {0, 1080, 1, 0.01, 240},     // the bottom bar (135 rows, 2.1 band rows' work) and 98 band rows
        {900, 1080, 1, 0.01, 1080},  // the band's last 45 rows and the top bar
        {0, 2160, 2, 0.01, 368},     // at --scale 2 the bar is 270 rows
        {160, 1080, 1, 10.0, 176},   // slower than a strip's seconds a row: one row, to a multiple of 16
    };
    for (const Case& c : cases)
        EXPECT_EQ(strip_end(c.first, c.end, c.scale, c.seconds_per_work), c.expected)
            << c.first << " .. " << c.end << " at " << c.seconds_per_work << " s";
    EXPECT_DOUBLE_EQ(strip_work(0, 1080, 1), 810.0 + 270.0 / 64.0);
    EXPECT_DOUBLE_EQ(strip_work(0, 135, 1), 135.0 / 64.0);
    EXPECT_DOUBLE_EQ(strip_work(270, 1890, 2), 1620.0);
}

// The time left counts the drawing alone, at its rate so far; a line inside a sample comes only
// once the sample ran 5 s, and then at most every 5 s.
TEST(DrawProgress, TimeLeftAndLinesInsideASample)
{
    DrawProgress drawing(100.0);
    EXPECT_LT(drawing.seconds_per_work(), 0.0);
    EXPECT_EQ(drawing.seconds_left(), 0.0);
    drawing.drawn(10.0, 2.0);
    EXPECT_DOUBLE_EQ(drawing.seconds_per_work(), 0.2);
    EXPECT_DOUBLE_EQ(drawing.seconds_left(), 18.0);
    drawing.drawn(40.0, 3.0);
    EXPECT_DOUBLE_EQ(drawing.seconds_left(), 5.0);

    SampleLines lines;
    lines.start_sample(100.0);
    const struct {
        double now;
        bool due;
    } steps[] = {{101.0, false}, {104.9, false}, {105.0, true}, {109.0, false}, {110.5, true}, {115.0, false}};
    for (const auto& step : steps) EXPECT_EQ(lines.due(step.now), step.due) << step.now;
    lines.start_sample(200.0);
    EXPECT_FALSE(lines.due(203.0));
}

}  // namespace
