/*
 * Parses text naming sample indices into bit sets and writes such sets back as text. Both parsers
 * read numbers through parse_number, whose -1 marks anything but a short run of digits, and throw
 * SampleSetError instead of returning a partial set. Their n must not exceed SAMPLE_COUNT, because
 * std::bitset throws std::out_of_range for a position past its end.
 */
#include "sample_set.h"

#include <cctype>

namespace {

// A whole decimal number of at most 6 digits, or -1.
long parse_number(const std::string& text)
{
    // The length limit keeps std::stol in range: 999999 fits even a 32-bit long.
    if (text.empty() || text.size() > 6) return -1;
    for (char c : text)
        if (!std::isdigit(static_cast<unsigned char>(c))) return -1;
    return std::stol(text);
}

}  // namespace

SampleSet first_samples(int n)
{
    SampleSet set;
    for (int i = 0; i < n && i < SAMPLE_COUNT; ++i) set.set(size_t(i));
    return set;
}

SampleSet parse_sample_list(const std::string& text, int n)
{
    SampleSet set;
    size_t start = 0;
    for (;;) {
        const size_t comma = text.find(',', start);
        const std::string item = text.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
        if (item.empty()) throw SampleSetError("\"" + text + "\" has an empty item");
        const size_t dash = item.find('-');
        // Without a dash, substr(0, npos) is the whole item. "-5" has an empty first number and
        // "1-2-3" leaves "2-3" as its last, so both give -1.
        const long first = parse_number(item.substr(0, dash));
        const long last = dash == std::string::npos ? first : parse_number(item.substr(dash + 1));
        if (first < 0 || last < 0)
            throw SampleSetError("\"" + item + "\" is not a sample index or a range of them like 0-31");
        if (last < first) throw SampleSetError("the range " + item + " runs backwards");
        if (last >= n)
            throw SampleSetError("sample " + std::to_string(last) + " is not below the image's " + std::to_string(n) +
                                 " samples");
        for (long i = first; i <= last; ++i) {
            if (set.test(size_t(i))) throw SampleSetError("sample " + std::to_string(i) + " is listed twice");
            set.set(size_t(i));
        }
        if (comma == std::string::npos) break;
        // After a trailing comma start equals the text's length, so the next item is empty and is
        // refused.
        start = comma + 1;
    }
    return set;
}

SampleSet parse_sample_part(const std::string& text, int n)
{
    const size_t slash = text.find('/');
    const long k = slash == std::string::npos ? -1 : parse_number(text.substr(0, slash));
    const long m = slash == std::string::npos ? -1 : parse_number(text.substr(slash + 1));
    if (k < 1 || m < 1) throw SampleSetError("\"" + text + "\" is not a part k/m with whole numbers k, m >= 1");
    if (k > m) throw SampleSetError("part " + text + ": k is greater than m");
    if (m > n)
        throw SampleSetError("part " + text + ": " + std::to_string(m) + " parts of " + std::to_string(n) +
                             " samples leave some parts empty");
    SampleSet set;
    // Part 2/4 of 16 samples takes 1, 5, 9 and 13. As k <= m <= n, the first index is below n and
    // no part is empty.
    for (long i = k - 1; i < n; i += m) set.set(size_t(i));
    return set;
}

std::string format_sample_set(const SampleSet& set)
{
    std::string text;
    for (int i = 0; i < SAMPLE_COUNT; ++i) {
        if (!set.test(size_t(i))) continue;
        int last = i;
        while (last + 1 < SAMPLE_COUNT && set.test(size_t(last + 1))) ++last;
        if (!text.empty()) text += ',';
        text += std::to_string(i);
        // A run of two is written "4,5", a longer one "4-6".
        if (last > i) text += (last == i + 1 ? "," : "-") + std::to_string(last);
        i = last;
    }
    return text.empty() ? "none" : text;
}

std::string sample_image(int n)
{
    // Read aloud, 8, 11, 18 and 80 .. 89 begin with a vowel.
    const bool vowel = n == 8 || n == 11 || n == 18 || (n >= 80 && n <= 89);
    return (vowel ? "an " : "a ") + std::to_string(n) + "-sample image";
}
