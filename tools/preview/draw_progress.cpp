#include "draw_progress.h"

#include <algorithm>
#include <cmath>

double strip_work(int first, int end, int scale)
{
    const int band_first = BAND_FIRST_ROW * scale, band_end = BAND_END_ROW * scale;
    const int band = std::max(0, std::min(end, band_end) - std::max(first, band_first));
    return double(band) + double(end - first - band) * LETTERBOX_ROW_WORK;
}

int strip_end(int first, int end, int scale, double seconds_per_work)
{
    int stop = first + STRIP_ROWS;
    if (seconds_per_work > 0.0) {
        // Row by row from first until the strip holds STRIP_SECONDS of work: a strip that starts in
        // the letterbox reaches into the band.
        const double budget = STRIP_SECONDS / seconds_per_work;
        const int band_first = BAND_FIRST_ROW * scale, band_end = BAND_END_ROW * scale;
        int at = first;
        double work = 0.0;
        // The letterbox rows before the band, then the band rows, then those after it.
        auto take = [&](int limit, double each) {
            if (at >= limit || work >= budget) return;
            const int rows = int(std::min<double>(limit - at, std::ceil((budget - work) / each)));
            at += rows;
            work += rows * each;
        };
        take(std::min(band_first, end), LETTERBOX_ROW_WORK);
        take(std::min(band_end, end), 1.0);
        take(end, LETTERBOX_ROW_WORK);
        stop = std::max(at, first + 1);
    }
    stop = (stop + STRIP_ROWS - 1) / STRIP_ROWS * STRIP_ROWS;
    if (stop + STRIP_ROWS > end) stop = end;
    return std::min(stop, end);
}

double DrawProgress::seconds_left() const
{
    const double rate = seconds_per_work();
    return rate < 0.0 ? 0.0 : std::max(0.0, total_ - done_) * rate;
}
