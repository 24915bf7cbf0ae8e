// SHA-256 (FIPS 180-4) of a byte string, small and self-contained: the sum files of the preview
// name the shader source they were rendered from by its digest.
#pragma once

#include <array>
#include <cstdint>
#include <string>

using Sha256Digest = std::array<uint8_t, 32>;

Sha256Digest sha256(const std::string& bytes);

// The digest as 64 lower-case hex digits.
std::string sha256_hex(const Sha256Digest& digest);
