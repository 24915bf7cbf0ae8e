// Sets of sample indices (0 .. 255): which pass-0 samples a preview run draws, and which a sum file
// holds.
#pragma once

#include <bitset>
#include <stdexcept>
#include <string>

#include "frame/frame.h"

using SampleSet = std::bitset<SAMPLE_COUNT>;

struct SampleSetError : std::invalid_argument {
    using std::invalid_argument::invalid_argument;
};

// The indices 0 .. n-1.
SampleSet first_samples(int n);

// "0-31,64": indices and inclusive ranges, separated by commas, each below n. Throws SampleSetError
// for anything else (empty items, a range that runs backwards, an index listed twice, one >= n).
SampleSet parse_sample_list(const std::string& text, int n);

// "k/m": part k of m of the indices 0 .. n-1, those with i mod m = k - 1; 1 <= k <= m <= n.
// Every part then sees the 16 sub-pixel cells of the shader's 4 x 4 grid as evenly as m allows.
SampleSet parse_sample_part(const std::string& text, int n);

// The set written compactly, as parse_sample_list reads it ("0-31,64"); "none" when empty.
std::string format_sample_set(const SampleSet& set);

// "a 16-sample image", "an 8-sample image": the image of n samples with its article.
std::string sample_image(int n);
