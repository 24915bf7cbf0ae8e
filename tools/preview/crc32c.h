// CRC-32C (Castagnoli, the polynomial 0x1EDC6F41 reflected: 0x82F63B78), the checksum of iSCSI,
// ext4 and Btrfs: every error of up to 3 bits and every burst of up to 32 bits in a file of the
// sum file's size changes it. Table-driven, eight bytes a step ("slicing by 8").
#pragma once

#include <cstddef>
#include <cstdint>

// The CRC-32C of size bytes at data, continuing crc (0 for the start of the data): the CRC of two
// pieces in turn is the CRC of them joined. crc32c("123456789", 9) is 0xE3069283.
uint32_t crc32c(const void* data, size_t size, uint32_t crc = 0);
