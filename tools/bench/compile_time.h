// The cold build of a shader: from its source to the end of a first pass-0 draw of a few pixels,
// in a process of its own with Mesa's on-disk shader cache off, so that every build starts from
// nothing and its CPU time is its own. On a CPU renderer (llvmpipe) most of it is the driver
// turning the program into machine code at the first draw.
//
// measure_cold_builds runs the builds of two shaders alternating A B, `rounds` times, each as a
// child process of this executable (`bench --cold-build path`, which calls cold_build_main), and
// prints a line per round. The child measures itself: CPU time of all its threads (getrusage) and
// wall time, from just before it reads the source to just after the draw has finished, and the
// CPU time of the program's build alone.
#pragma once

#include <string>
#include <vector>

namespace bench {

// The option that makes bench one cold build of the shader at the path that follows it.
constexpr const char* COLD_BUILD_OPTION = "--cold-build";

// Seconds of one cold build: CPU and wall time of the whole build, and the CPU time of its front
// end (the source compiled and linked, before the driver makes machine code at the first draw).
struct BuildTime {
    double cpu = 0.0, wall = 0.0, front_end = 0.0;
};

// Per shader (0 baseline, 1 candidate), one BuildTime per round.
struct ColdBuilds {
    std::vector<BuildTime> times[2];
};

// Runs `rounds` rounds of A B cold builds of the two shader files; throws headless::ToolError when
// a build fails (its own error lines go to standard error).
ColdBuilds measure_cold_builds(const std::string (&paths)[2], int rounds);

// The child's side: one cold build of the shader at `path` on a fresh headless context, its
// "cpu <s> wall <s> front <s>" line on standard output. Returns the exit code (0, or 1 after an error line).
int cold_build_main(const std::string& path);

}  // namespace bench
