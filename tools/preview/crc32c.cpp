/*
 * Computes CRC-32C eight bytes at a time from tables built at program start, then finishes the
 * remaining 0 to 7 bytes singly. The tables are filled by a static initializer, so other files'
 * static initializers must not rely on them.
 */
#include "crc32c.h"

#include <array>

namespace {

using Tables = std::array<std::array<uint32_t, 256>, 8>;

// tables[0] is the classic byte table; tables[k][b] is the CRC of byte b followed by k zero bytes.
Tables make_tables()
{
    Tables tables{};
    for (uint32_t b = 0; b < 256; ++b) {
        uint32_t crc = b;
        for (int bit = 0; bit < 8; ++bit) crc = crc & 1 ? (crc >> 1) ^ 0x82F63B78u : crc >> 1;
        tables[0][b] = crc;
    }
    // Appending a zero byte is one byte step, so each table follows from the one before it.
    for (uint32_t b = 0; b < 256; ++b)
        for (size_t k = 1; k < 8; ++k) tables[k][b] = (tables[k - 1][b] >> 8) ^ tables[0][tables[k - 1][b] & 0xff];
    return tables;
}

const Tables TABLES = make_tables();

}  // namespace

uint32_t crc32c(const void* data, size_t size, uint32_t crc)
{
    const uint8_t* p = static_cast<const uint8_t*>(data);
    // Inverting on entry and exit lets a previous result be passed back in to continue over the
    // next piece; size 0 returns crc unchanged.
    crc = ~crc;
    for (; size >= 8; size -= 8, p += 8) {
        // The first byte has seven more after it in the block, hence table 7; the last has none
        // and uses table 0.
        const uint32_t low = crc ^ (uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24);
        crc = TABLES[7][low & 0xff] ^ TABLES[6][low >> 8 & 0xff] ^ TABLES[5][low >> 16 & 0xff] ^ TABLES[4][low >> 24] ^
              TABLES[3][p[4]] ^ TABLES[2][p[5]] ^ TABLES[1][p[6]] ^ TABLES[0][p[7]];
    }
    for (; size > 0; --size, ++p) crc = (crc >> 8) ^ TABLES[0][(crc ^ *p) & 0xff];
    return ~crc;
}
