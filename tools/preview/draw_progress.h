// How the preview keeps its lines coming while it draws, without GL: pass 0 of a sample drawn in
// strips of rows (so a sample of many minutes says how far it is), what a strip costs, and the time
// left from the drawing time alone (saves and PNG writes are not drawing).
//
// Work is counted in band rows: a row of the picture band costs the shader's work, a row of the
// letterbox bars next to nothing (counted as LETTERBOX_ROW_WORK of a band row).
#pragma once

#include "frame/frame.h"

// Seconds of drawing a strip aims at: long enough that the wait after each strip costs nothing,
// short enough that a line can come every PROGRESS_LINE_SECONDS.
constexpr double STRIP_SECONDS = 1.0;
// A line inside a sample comes only once the sample has run this long, and at most this often.
constexpr double PROGRESS_LINE_SECONDS = 5.0;
// Rows of the first strip, before any is measured; strip ends fall on multiples of this.
constexpr int STRIP_ROWS = 16;
constexpr double LETTERBOX_ROW_WORK = 1.0 / 64.0;

// The work of the drawn rows [first, end) (window rows of the drawn frame of --scale K, whose
// band is K times the frame's).
double strip_work(int first, int end, int scale);

// End row (exclusive) of the strip that starts at `first`, in rows up to `end`: STRIP_ROWS before
// anything is measured (seconds_per_work negative), else the rows that fit STRIP_SECONDS; its end
// on a multiple of STRIP_ROWS, and `end` itself when what would be left is less than STRIP_ROWS.
int strip_end(int first, int end, int scale, double seconds_per_work);

// The drawing of a run: its work in all, and the work and seconds of the strips drawn so far.
class DrawProgress {
public:
    explicit DrawProgress(double total_work) : total_(total_work) {}

    void drawn(double work, double seconds)
    {
        done_ += work;
        seconds_ += seconds;
    }
    // Seconds a unit of work took so far; negative before anything is measured.
    double seconds_per_work() const { return done_ > 0.0 && seconds_ > 0.0 ? seconds_ / done_ : -1.0; }
    // The drawing time left at the rate so far (0 before anything is measured).
    double seconds_left() const;

private:
    double total_, done_ = 0.0, seconds_ = 0.0;
};

// When a line inside a sample is due: the sample has run PROGRESS_LINE_SECONDS, and the last such
// line (of this sample) is that old.
class SampleLines {
public:
    void start_sample(double now) { last_line_ = now; }
    bool due(double now)
    {
        if (now - last_line_ < PROGRESS_LINE_SECONDS) return false;
        last_line_ = now;
        return true;
    }

private:
    double last_line_ = 0.0;
};
