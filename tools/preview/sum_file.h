// The sum file: a part of an image, the exact sums of the 8-bit codes of some of its pass-0 samples,
// which preview --save-sum writes and preview --merge adds up with other parts.
//
// Layout (all integers little-endian; areas as x, y, width, height in image coordinates, rows from
// the top):
//
//   offset  size  field
//        0     8  magic "INTROSUM"
//        8     4  format version, 2
//       12     8  frame width and height, 1920 and 1080
//       20    16  the rectangle of the image asked for (--rect)
//       36    16  the region the sums cover: the rectangle grown by the pass-0 margin, cut to the frame
//       52     4  samples of the whole image (N: indices 0 .. N-1)
//       56     4  samples in this file
//       60    32  the sample indices in this file, a bit set: index i is bit i % 8 of byte i / 8
//       92    32  SHA-256 of the shader source
//      124     4  CRC-32C (crc32c.h) of every other byte of the file: bytes 0 .. 123 and 128 .. end
//      128     *  the sums: uint16 per channel, RGBA, pixels left to right, rows top first;
//                 region width x height x 4 values. Each is the sum over the file's samples of
//                 that channel's 8-bit code, at most 255 x 256 = 65280.
//
// Version 1 had no checksum (its sums began at 124); it is refused, as is any other version.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "frame/frame.h"
#include "sample_set.h"
#include "sha256.h"

constexpr uint32_t SUM_FILE_VERSION = 2;
constexpr size_t SUM_FILE_CHECKSUM_AT = 124;
constexpr size_t SUM_FILE_HEADER_BYTES = 128;
// The largest sum file: the whole frame's sums.
constexpr uint64_t MAX_SUM_FILE_BYTES = SUM_FILE_HEADER_BYTES + uint64_t(FRAME_WIDTH) * FRAME_HEIGHT * 4 * 2;

struct SumFile {
    FrameArea image_rect{0, 0, 0, 0};
    FrameArea region{0, 0, 0, 0};
    int image_samples = 0;
    SampleSet samples;
    Sha256Digest shader{};
    std::vector<uint16_t> sums;  // region.width x region.height x 4
};

struct SumFileError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

std::vector<uint8_t> encode_sum_file(const SumFile& file);

// The file in bytes, checked through: throws SumFileError with the fault (truncated, not a sum file,
// another format version, damaged (its checksum does not match), another frame size, a region that
// does not belong to its rectangle, sample indices or sums that cannot be).
SumFile decode_sum_file(const std::string& bytes);

// Reads and decodes the file at path, as the tools read every input (read_file.h): a FIFO, socket,
// device or directory is refused without blocking, and a file whose size is not the one its header
// announces (or over MAX_SUM_FILE_BYTES) without reading it whole. The error names the path.
SumFile read_sum_file(const std::string& path);

// Checks that the parts belong to one image of the shader whose digest is given: the same
// rectangle, image sample count and shader, and no sample index in two parts. Throws SumFileError
// naming the file at fault.
void check_parts(const std::vector<SumFile>& parts, const std::vector<std::string>& names, const Sha256Digest& shader,
                 const std::string& shader_path);
