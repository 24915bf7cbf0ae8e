// The pieces a distributed render is made of, without GL: SHA-256, sample sets, the sum file.
#include <gtest/gtest.h>

#include <string>

#include "frame_areas.h"
#include "sample_set.h"
#include "sha256.h"
#include "sum_file.h"

namespace {

// The lengths cover the padding cases: 0 and 3 bytes fit in one block with their padding, while
// 1000000 bytes are exactly 15625 blocks of 64, so the padding needs a block of its own.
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
    // A failure prints the message's length, not its text, since one message is a million
    // characters long.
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
    // The expected text is sorted and in one normal form: a run of three or more indices becomes a
    // range (0-2), a run of two stays a list, so "5,0,2-3" comes back as "0,2,3,5". Part 3/16 of
    // 64 starts at index 2 and steps by 16.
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
    // 3 and 5 do not divide 256, so their parts differ in size and are checked for coverage only;
    // at 256 each part is a single sample.
    for (int m : {1, 2, 3, 5, 16, 256}) {
        SampleSet all;
        for (int k = 1; k <= m; ++k) {
            const SampleSet part = parse_sample_part(std::to_string(k) + "/" + std::to_string(m), 256);
            // This must come before the union below, which would hide an index that two parts
            // share.
            EXPECT_TRUE((all & part).none()) << k << "/" << m;
            all |= part;
            // When m divides 16, i mod m depends only on the cell i mod 16, so a part takes whole
            // cells: part 1/2 has 16 samples in each even cell and none in the odd ones.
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
    // Part 1/5 of 4 samples is refused although it would hold index 0, because part 5/5 would need
    // index 4. In "1,0-2" the duplicate is hidden inside a range.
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
        // A parser that returns normally reaches ADD_FAILURE, which records the failure and lets
        // the remaining cases run.
        try {
            if (c.part) parse_sample_part(c.text, c.n);
            else parse_sample_list(c.text, c.n);
            ADD_FAILURE() << "\"" << c.text << "\" was accepted";
        } catch (const SampleSetError& e) {
            // Only a fragment of the message is compared, so the wording around it can change.
            EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << c.text << ": " << e.what();
        }
    }
}

TEST(SumFile, RoundTripsAndKeepsTheDocumentedLayout)
{
    SumFile part;
    part.image_rect = FrameArea{1900, 3, 20, 2};
    part.region = grown(part.image_rect, PASS0_MARGIN);  // cut by the frame's right and top edges
    part.image_samples = 4;
    part.samples.set(1);
    part.samples.set(3);
    part.shader = sha256("shader");
    // Four sums per pixel, running from 0 to 510, which is 2 x 255: the largest sum two samples
    // can give.
    for (int i = 0; i < part.region.width * part.region.height * 4; ++i) part.sums.push_back(uint16_t(i % 511));
    const std::vector<uint8_t> bytes = encode_sum_file(part);
    // ASSERT ends the test on a wrong size, because the lines below index into the bytes.
    ASSERT_EQ(bytes.size(), SUM_FILE_HEADER_BYTES + 2 * part.sums.size());
    EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + 8), "INTROSUM");
    EXPECT_EQ(bytes[8], 1);                       // version
    // Numbers are stored low byte first: 1920 is 0x80 and then 0x07, 128 + 7 x 256.
    EXPECT_EQ(bytes[12] | bytes[13] << 8, 1920);  // frame width
    EXPECT_EQ(bytes[36] | bytes[37] << 8, 1880);  // region x
    EXPECT_EQ(bytes[56], 2);                      // samples in the file
    // Index i is bit i of the mask, lowest bit first: 2 + 8 = 0x0a.
    EXPECT_EQ(bytes[60], 0x0a);                   // indices 1 and 3
    EXPECT_EQ(bytes[124] | bytes[125] << 8, 0);   // the first sum
    EXPECT_EQ(bytes[126] | bytes[127] << 8, 1);

    const SumFile back = decode_sum_file(std::string(bytes.begin(), bytes.end()));
    EXPECT_TRUE(same_area(back.image_rect, part.image_rect));
    EXPECT_TRUE(same_area(back.region, part.region));
    EXPECT_EQ(back.image_samples, 4);
    EXPECT_EQ(back.samples, part.samples);
    EXPECT_EQ(back.shader, part.shader);
    EXPECT_EQ(back.sums, part.sums);

    // A sum above 255 x the file's 2 samples cannot come from 8-bit codes.
    std::vector<uint8_t> bad = bytes;
    // 511 replaces the first sum, one above the limit of 510. The limit follows the 2 samples
    // held, not the image's 4, which would allow 1020.
    bad[124] = uint8_t(511 & 0xff);
    bad[125] = uint8_t(511 >> 8);
    EXPECT_THROW(decode_sum_file(std::string(bad.begin(), bad.end())), SumFileError);
}

}  // namespace
