// The sum file: a part of an image, the exact sums of the 8-bit codes of some of its pass-0 samples,
// which preview --save-sum writes and preview --merge adds up with other parts.
//
// Layout (all integers little-endian; areas as x, y, width, height in image coordinates, rows from
// the top):
//
//   offset  size  field
//        0     8  magic "INTROSUM"
//        8     4  format version, 3
//       12     8  the drawn frame's width and height: 1920 K and 1080 K for a picture drawn with
//                 K x K pixels for each frame pixel (preview --scale K; 1920 and 1080 at K = 1)
//       20    16  the rectangle of the image asked for (--rect), in frame pixels
//       36    16  the region the sums cover, in drawn pixels: the rectangle (K times larger) grown by
//                 the pass-0 margin (K times as many drawn pixels), cut to the drawn frame
//       52     4  samples of the whole image (N: indices 0 .. N-1)
//       56     4  samples in this file
//       60    32  the sample indices in this file, a bit set: index i is bit i % 8 of byte i / 8
//       92    32  SHA-256 of the shader source
//      124     4  CRC-32C (crc32c.h) of every other byte of the file: bytes 0 .. 123 and 128 .. end
//      128     *  the sums: uint16 per channel, RGBA, pixels left to right, rows top first;
//                 region width x height x 4 values. Each is the sum over the file's samples of
//                 that channel's 8-bit code, at most 255 x 256 = 65280.
//
// Version 1 had no checksum (its sums began at 124), version 2 only the frame's own 1920 x 1080
// grid; both are refused as an older preview's, as is any other version.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "frame/frame.h"
#include "frame/pixel_scale.h"
#include "sample_set.h"
#include "sha256.h"

constexpr uint32_t SUM_FILE_VERSION = 3;
constexpr size_t SUM_FILE_CHECKSUM_AT = 124;
constexpr size_t SUM_FILE_HEADER_BYTES = 128;
// The largest sum file: the whole frame's sums at the largest scale.
constexpr uint64_t MAX_SUM_FILE_BYTES =
    SUM_FILE_HEADER_BYTES + uint64_t(FRAME_WIDTH) * MAX_POSTER_SCALE * FRAME_HEIGHT * MAX_POSTER_SCALE * 4 * 2;

struct SumFile {
    int scale = 1;                     // K: the drawn frame is 1920 K x 1080 K
    FrameArea image_rect{0, 0, 0, 0};  // frame pixels, rows from the top
    FrameArea region{0, 0, 0, 0};      // drawn pixels, rows from the top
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
// another format version, damaged (its checksum does not match), a drawn size that is no scale of
// the frame, a region that
// does not belong to its rectangle, sample indices or sums that cannot be).
SumFile decode_sum_file(const std::string& bytes);

// Reads and decodes the file at path, as the tools read every input (read_file.h): a FIFO, socket,
// device or directory is refused without blocking, and a file whose size is not the one its header
// announces (or over MAX_SUM_FILE_BYTES) without reading it whole. The error names the path.
SumFile read_sum_file(const std::string& path);

// Checks that the parts belong to one image of the shader whose digest is given: the same scale,
// rectangle, image sample count and shader, and no sample index in two parts. Throws SumFileError
// naming the file at fault.
void check_parts(const std::vector<SumFile>& parts, const std::vector<std::string>& names, const Sha256Digest& shader,
                 const std::string& shader_path);
