/*
 * Encodes the sample sums of part of an image as a checksummed byte string, and decodes such bytes
 * again, refusing any whose fields contradict each other. When a file is read, header_fits_size
 * compares its header with its size, then decode_sum_file runs check_start, check_checksum,
 * decode_header and check_size before it looks at the sums. The order matters, as the later steps
 * read fixed offsets that only check_start proves to be present. Faults travel as SumFileError, to
 * which read_sum_file adds the path. check_parts compares parts that are already decoded.
 */
#include "sum_file.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "crc32c.h"

#include "frame/frame_areas.h"
#include "frame/frame_part.h"
#include "read_file.h"

namespace {

const char MAGIC[8] = {'I', 'N', 'T', 'R', 'O', 'S', 'U', 'M'};

// Shifting gives the low byte first whatever the host's byte order: 0x01020304 is stored as 04 03
// 02 01.
void put32(std::vector<uint8_t>& out, uint32_t value)
{
    for (int i = 0; i < 4; ++i) out.push_back(uint8_t(value >> (8 * i)));
}

void put_area(std::vector<uint8_t>& out, const FrameArea& r)
{
    put32(out, uint32_t(r.x));
    put32(out, uint32_t(r.y));
    put32(out, uint32_t(r.width));
    put32(out, uint32_t(r.height));
}

// The caller must make sure that four bytes exist at the offset. The cast to uint8_t comes before
// the widening because a signed char of 0xFF would otherwise extend its sign over the higher
// bytes.
uint32_t get32(const std::string& bytes, size_t at)
{
    uint32_t value = 0;
    for (int i = 0; i < 4; ++i) value |= uint32_t(uint8_t(bytes[at + size_t(i)])) << (8 * i);
    return value;
}

// An area as stored; the fields are unsigned in the file, so a huge value is a fault too.
FrameArea get_area(const std::string& bytes, size_t at)
{
    uint32_t v[4];
    for (int i = 0; i < 4; ++i) {
        v[i] = get32(bytes, at + size_t(4 * i));
        // The limit makes the conversion to int exact and keeps a sum such as x + width far from
        // overflow. Whether the rectangle lies in the frame is tested later, in decode_header.
        if (v[i] > 100000) throw SumFileError("holds an area outside the frame");
    }
    return FrameArea{int(v[0]), int(v[1]), int(v[2]), int(v[3])};
}

std::string area_text(const FrameArea& r)
{
    return std::to_string(r.x) + " " + std::to_string(r.y) + " " + std::to_string(r.width) + " " +
           std::to_string(r.height);
}

// The checksum of a whole file: every byte but the checksum's own four.
uint32_t file_checksum(const void* bytes, size_t size)
{
    // The result for bytes 0 to 123 is handed to the second call, which carries on from byte 128.
    // The size must be at least SUM_FILE_HEADER_BYTES, or the subtraction wraps around.
    const uint8_t* p = static_cast<const uint8_t*>(bytes);
    return crc32c(p + SUM_FILE_HEADER_BYTES, size - SUM_FILE_HEADER_BYTES, crc32c(p, SUM_FILE_CHECKSUM_AT));
}

}  // namespace

// Fields are appended without explicit offsets, so the order of these calls is the layout that
// decode_header reads by number. Nothing is validated here: the caller supplies a region that fits
// the rectangle and four sums for each of its pixels, or decode_sum_file will refuse the result.
std::vector<uint8_t> encode_sum_file(const SumFile& file)
{
    std::vector<uint8_t> out(MAGIC, MAGIC + sizeof MAGIC);
    put32(out, SUM_FILE_VERSION);
    put32(out, uint32_t(FRAME_WIDTH * file.scale));
    put32(out, uint32_t(FRAME_HEIGHT * file.scale));
    put_area(out, file.image_rect);
    put_area(out, file.region);
    put32(out, uint32_t(file.image_samples));
    put32(out, uint32_t(file.samples.count()));
    for (int byte = 0; byte < SAMPLE_COUNT / 8; ++byte) {
        uint8_t bits = 0;
        // Index 10 becomes bit 2 of byte 1.
        for (int bit = 0; bit < 8; ++bit)
            if (file.samples.test(size_t(8 * byte + bit))) bits |= uint8_t(1u << bit);
        out.push_back(bits);
    }
    out.insert(out.end(), file.shader.begin(), file.shader.end());
    // At this point 124 bytes are written. The resize adds the four checksum bytes as zeros, then
    // two bytes for each sum.
    out.resize(SUM_FILE_HEADER_BYTES + 2 * file.sums.size());
    uint8_t* sums = out.data() + SUM_FILE_HEADER_BYTES;
    for (uint16_t value : file.sums) {
        *sums++ = uint8_t(value);
        *sums++ = uint8_t(value >> 8);
    }
    // Computed last, since it covers the header and the sums. The four bytes it is stored in are
    // left out of it, so their zeros do not affect the result.
    const uint32_t checksum = file_checksum(out.data(), out.size());
    for (int i = 0; i < 4; ++i) out[SUM_FILE_CHECKSUM_AT + size_t(i)] = uint8_t(checksum >> (8 * i));
    return out;
}

namespace {

// Checks the header (bytes holds at least its first SUM_FILE_HEADER_BYTES, or fewer for a file that
// short) and fills file's fields but the sums; returns the size the whole file must have.
// What every file must start with: the magic, the version this preview reads, a whole header.
void check_start(const std::string& bytes)
{
    if (bytes.empty()) throw SumFileError("empty: not a sum file (no INTROSUM at its start)");
    // The size is tested first so that memcmp cannot read past the end of a shorter string.
    if (bytes.size() < sizeof MAGIC || std::memcmp(bytes.data(), MAGIC, sizeof MAGIC) != 0)
        throw SumFileError("not a sum file of the preview (no INTROSUM at its start)");
    // A file of 8 to 11 bytes has the magic but no whole version field. It is taken as the current
    // version so that it reaches the truncation message below.
    const uint32_t version = bytes.size() >= 12 ? get32(bytes, 8) : SUM_FILE_VERSION;
    if (version < SUM_FILE_VERSION)
        throw SumFileError("format version " + std::to_string(version) + " of an older preview, " +
                           (version < 2 ? "without a checksum" : "without a pixel scale") +
                           "; this preview reads version " + std::to_string(SUM_FILE_VERSION) + ": render it again");
    if (version != SUM_FILE_VERSION)
        throw SumFileError("format version " + std::to_string(version) + ", this preview reads version " +
                           std::to_string(SUM_FILE_VERSION));
    if (bytes.size() < SUM_FILE_HEADER_BYTES)
        throw SumFileError("truncated: " + std::to_string(bytes.size()) + " bytes, less than its " +
                           std::to_string(SUM_FILE_HEADER_BYTES) + "-byte header");
}

// The rest of the header, after check_start.
size_t decode_header(const std::string& bytes, SumFile& file)
{
    // The division rounds down, so multiplying back proves that the scale is exact: widths 3840
    // and 3841 both give 2, but only 3840 equals 2 x 1920. The height must then agree with the
    // same scale.
    const uint32_t width = get32(bytes, 12), height = get32(bytes, 16);
    const uint32_t scale = width / uint32_t(FRAME_WIDTH);
    if (scale < 1 || scale > uint32_t(MAX_POSTER_SCALE) || width != scale * uint32_t(FRAME_WIDTH) ||
        height != scale * uint32_t(FRAME_HEIGHT))
        throw SumFileError("made for a " + std::to_string(width) + " x " + std::to_string(height) +
                           " frame, not 1920 x 1080 nor a poster of it (1920 K x 1080 K, K up to " +
                           std::to_string(MAX_POSTER_SCALE) + ")");
    file.scale = int(scale);

    file.image_rect = get_area(bytes, 20);
    file.region = get_area(bytes, 36);
    if (!inside_frame(file.image_rect))
        throw SumFileError("its rectangle " + area_text(file.image_rect) + " is not inside the frame");
    // The stored region is compared with one computed afresh from the rectangle, first scaled to
    // drawn pixels. The expected file size below is worked out from the region, so it rests on
    // this check.
    const FrameArea needed = frame_part(scaled(file.image_rect, file.scale), file.scale).sum_area;
    if (!same_area(file.region, needed))
        throw SumFileError("its region " + area_text(file.region) + " is not the area " + area_text(needed) +
                           " that this preview sums for its rectangle " + area_text(file.image_rect));
    const uint32_t image_samples = get32(bytes, 52);
    if (image_samples < 1 || image_samples > uint32_t(SAMPLE_COUNT))
        throw SumFileError("claims an image of " + std::to_string(image_samples) + " samples");
    file.image_samples = int(image_samples);
    file.samples.reset();
    // The inverse of the loop in encode_sum_file: index 10 is read from byte 61, bit 2.
    for (int i = 0; i < SAMPLE_COUNT; ++i)
        if (uint8_t(bytes[60 + size_t(i / 8)]) >> (i % 8) & 1) file.samples.set(size_t(i));
    if (file.samples.none()) throw SumFileError("holds no samples");
    if (get32(bytes, 56) != file.samples.count())
        throw SumFileError("its sample count does not match its sample indices");
    // The complement holds every index from image_samples up, so index 20 in a 16-sample image is
    // caught here.
    if ((file.samples & ~first_samples(file.image_samples)).any())
        throw SumFileError("holds sample indices beyond its image's " + std::to_string(file.image_samples));
    std::copy(bytes.begin() + 92, bytes.begin() + 124, file.shader.begin());
    // Two bytes for each of four channels: a region of 10 x 10 pixels gives 128 + 800 = 928. The
    // result is at least the header's size, which lets check_checksum use 0 to mean that there is
    // no usable header.
    return SUM_FILE_HEADER_BYTES + 2 * size_t(file.region.width) * size_t(file.region.height) * 4;
}

void check_size(size_t size, size_t expected)
{
    if (size < expected)
        throw SumFileError("truncated: " + std::to_string(size) + " bytes of the " + std::to_string(expected) +
                           " its header announces");
    if (size > expected) throw SumFileError(std::to_string(size - expected) + " bytes more than its header announces");
}

// Throws unless the checksum the file records is that of its bytes. A file whose size is not its
// header's is called truncated or too long rather than damaged, as that is the likelier cause.
void check_checksum(const std::string& bytes)
{
    const uint32_t recorded = get32(bytes, SUM_FILE_CHECKSUM_AT);
    const uint32_t computed = file_checksum(bytes.data(), bytes.size());
    if (recorded == computed) return;
    // From here on the file is refused in any case, and the decoding only chooses the message. A
    // file cut off within its sums still has a readable header, so check_size reports it as
    // truncated; if the size agrees, control falls through to the damage message.
    size_t expected = 0;
    try {
        SumFile file;
        expected = decode_header(bytes, file);
    } catch (const SumFileError&) {
        expected = 0;  // the header itself is damaged
    }
    if (expected != 0) check_size(bytes.size(), expected);
    char text[160];
    std::snprintf(text, sizeof text,
                  "damaged: its contents do not match its checksum (CRC-32C %08x recorded, %08x computed)",
                  unsigned(recorded), unsigned(computed));
    throw SumFileError(text);
}

}  // namespace

SumFile decode_sum_file(const std::string& bytes)
{
    SumFile file;
    // check_start guarantees the 128 bytes that the checksum and the header fields are read from.
    // A matching checksum shows only that the bytes are as written, so the fields and the size are
    // still checked after it.
    check_start(bytes);
    check_checksum(bytes);
    const size_t expected = decode_header(bytes, file);
    check_size(bytes.size(), expected);
    const size_t values = (expected - SUM_FILE_HEADER_BYTES) / 2;
    // Each sample adds at most 255 to a channel, so 16 samples allow 4080. At 256 samples the
    // limit is 65280, which still fits uint16_t.
    const uint32_t largest = 255u * uint32_t(file.samples.count());
    file.sums.resize(values);
    for (size_t i = 0; i < values; ++i) {
        const size_t at = SUM_FILE_HEADER_BYTES + 2 * i;
        const uint16_t value = uint16_t(uint8_t(bytes[at]) | uint8_t(bytes[at + 1]) << 8);
        if (value > largest)
            throw SumFileError("holds a sum of " + std::to_string(value) + ", more than 255 x its " +
                               std::to_string(file.samples.count()) + " samples");
        file.sums[i] = value;
    }
    return file;
}

namespace {

// The read's check of a sum file's header against its size, before the sums are read. A header
// whose fields cannot be is left to the checksum, which tells a damaged file from a foreign one.
std::string header_fits_size(const std::string& head, uint64_t size, void*)
{
    // An empty string means no objection, any other is the reason for refusal. The inner catch
    // covers only decode_header, so errors from check_start and check_size reach the outer one and
    // become the reason.
    try {
        check_start(head);
        SumFile file;
        size_t expected = 0;
        try {
            expected = decode_header(head, file);
        } catch (const SumFileError&) {
            return "";
        }
        check_size(size_t(size), expected);
        return "";
    } catch (const SumFileError& e) {
        return e.what();
    }
}

}  // namespace

SumFile read_sum_file(const std::string& path)
{
    std::string bytes;
    const FileHeadCheck check{SUM_FILE_HEADER_BYTES, header_fits_size, nullptr};
    const FileRead result = read_regular_file(path.c_str(), MAX_SUM_FILE_BYTES, bytes, &check);
    switch (result.status) {
    case FileRead::OK: break;
    case FileRead::OPEN_FAILED:
    case FileRead::READ_FAILED: throw SumFileError(path + ": cannot read it: " + std::strerror(result.error));
    case FileRead::REFUSED: throw SumFileError(path + ": " + result.reason);
    default: throw SumFileError(path + " " + describe_file_read(result));
    }
    // decode_sum_file knows only the bytes, so the path is put in front of its message here.
    try {
        return decode_sum_file(bytes);
    } catch (const SumFileError& e) {
        throw SumFileError(path + ": " + e.what());
    }
}

void check_parts(const std::vector<SumFile>& parts, const std::vector<std::string>& names, const Sha256Digest& shader,
                 const std::string& shader_path)
{
    // names runs parallel to parts and needs an entry for each. The shader is checked for the
    // first part too, while the other properties are compared with part 0 alone, which is enough
    // as equality carries over between the rest. Regions need no comparison: decode_sum_file
    // accepts only the one that follows from rectangle and scale.
    for (size_t i = 0; i < parts.size(); ++i) {
        const SumFile& part = parts[i];
        if (part.shader != shader)
            throw SumFileError(names[i] + ": rendered from another shader (sha256 " + sha256_hex(part.shader) +
                               ") than " + shader_path + " (sha256 " + sha256_hex(shader) + ")");
        if (i == 0) continue;
        if (part.scale != parts[0].scale)
            throw SumFileError(names[i] + ": drawn at --scale " + std::to_string(part.scale) + ", " + names[0] +
                               " at --scale " + std::to_string(parts[0].scale));
        if (!same_area(part.image_rect, parts[0].image_rect))
            throw SumFileError(names[i] + ": covers the rectangle " + area_text(part.image_rect) + ", " + names[0] +
                               " the rectangle " + area_text(parts[0].image_rect));
        if (part.image_samples != parts[0].image_samples)
            throw SumFileError(names[i] + ": part of " + sample_image(part.image_samples) + ", " + names[0] + " of " +
                               sample_image(parts[0].image_samples));
        // Overlap does not carry over as equality does, so each part is held against every earlier
        // one. With samples 0-3, 4-7 and 3,8 the third clashes only with the first, over sample 3,
        // which would count twice if the parts were added.
        for (size_t j = 0; j < i; ++j) {
            const SampleSet both = part.samples & parts[j].samples;
            if (both.any())
                throw SumFileError(names[i] + (both.count() == 1 ? ": sample " : ": samples ") +
                                   format_sample_set(both) + (both.count() == 1 ? " is" : " are") + " also in " +
                                   names[j]);
        }
    }
}
