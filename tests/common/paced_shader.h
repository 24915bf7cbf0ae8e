// The paced shader (tests/e2e/paced.glsl) made as slow as a test needs on the machine it runs on.
//
// Its slow samples (indices 0 and 4) spend their time in a busy loop of kBusyLoops rounds per
// pixel. What a round costs depends on the machine: llvmpipe draws on every core it has (or on
// LP_NUM_THREADS of them), and other processes take their share. So a test that needs a sample of
// some seconds does not trust a fixed count: it measures here and now what the rounds cost, with
// the preview drawing one full-frame sample, and takes the count that gives those seconds.
//
//     const int loops = paced_busy_loops(PREVIEW_EXE, dir.path, 8.0);       // about 8 s a slow sample
//     const std::string text = paced_shader_text(read_file(PACED_SHADER), loops);
//     const std::string path = write_paced_shader(PREVIEW_EXE, dir.path, 8.0);  // both in one
//
// The test build intro_paced takes the count from PACED_BUSY_LOOPS in its environment (it carries
// the shader, so no file can change it), see tests/e2e/paced_loops.cpp.
#pragma once

#include "file_contents.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <regex>
#include <string>

// The shader text with its busy loop count set to `loops`; empty if the text has no such count.
inline std::string paced_shader_text(const std::string& paced, int loops)
{
    static const std::regex count(R"(const int kBusyLoops = \d+;)");
    if (!std::regex_search(paced, count)) return "";
    return std::regex_replace(paced, count, "const int kBusyLoops = " + std::to_string(loops) + ";");
}

namespace paced_detail {

// Wall seconds of one preview run drawing one full-frame sample of `shader`; negative if it failed.
inline double preview_seconds(const std::string& preview_exe, const std::string& shader, const std::string& png)
{
    const std::string command =
        "'" + preview_exe + "' --samples 1 --shader '" + shader + "' -o '" + png + "' >/dev/null 2>&1";
    const auto start = std::chrono::steady_clock::now();
    const int status = std::system(command.c_str());
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return status == 0 ? seconds : -1.0;
}

inline bool write_text(const std::string& path, const std::string& text)
{
    std::ofstream out(path, std::ios::binary);
    out << text;
    return static_cast<bool>(out.flush());
}

}  // namespace paced_detail

// The busy loop count whose slow sample takes about `seconds` on this machine now, measured with
// the preview on `paced` (the shader's path) in `folder`; 0 if the preview could not draw it.
// The count is raised until the loops alone take at least a second, so that the time of the
// preview's own start (which the run without loops measures) is a small part of it.
inline int paced_busy_loops(const std::string& preview_exe, const std::string& folder, double seconds,
                            const std::string& paced)
{
    using paced_detail::preview_seconds;
    const std::string text = read_file(paced);
    const std::string shader = folder + "/paced_calibration.glsl", png = folder + "/paced_calibration.png";
    if (!paced_detail::write_text(shader, paced_shader_text(text, 0))) return 0;
    // Two runs without loops: the shorter is the preview's time without them (the first may build
    // the shader cache).
    const double bare = std::min(preview_seconds(preview_exe, shader, png), preview_seconds(preview_exe, shader, png));
    if (bare < 0) return 0;
    double loops = 1000, busy = 0;
    for (int round = 0; round < 12; ++round) {
        if (!paced_detail::write_text(shader, paced_shader_text(text, static_cast<int>(loops)))) return 0;
        const double t = preview_seconds(preview_exe, shader, png);
        if (t < 0) return 0;
        busy = t - bare;
        if (busy >= 1.0) break;
        loops *= busy > 0.1 ? std::min(8.0, std::ceil(1.5 / busy)) : 8.0;
    }
    std::remove(shader.c_str());
    std::remove(png.c_str());
    if (busy <= 0) return 0;
    const double count = std::min(loops * seconds / busy, 1e9);
    std::printf("paced shader: %.0f busy rounds take %.2f s here: %.0f rounds for %.1f s\n", loops, busy, count,
                seconds);
    return std::max(1, static_cast<int>(count));
}

// Writes the paced shader whose slow samples take about `seconds` here into `folder`
// (paced_slow.glsl); its path, or empty if the count could not be measured.
inline std::string write_paced_shader(const std::string& preview_exe, const std::string& folder, double seconds,
                                      const std::string& paced
#ifdef PACED_SHADER
                                      = PACED_SHADER
#endif
)
{
    const int loops = paced_busy_loops(preview_exe, folder, seconds, paced);
    if (loops <= 0) return "";
    const std::string path = folder + "/paced_slow.glsl";
    return paced_detail::write_text(path, paced_shader_text(read_file(paced), loops)) ? path : "";
}
