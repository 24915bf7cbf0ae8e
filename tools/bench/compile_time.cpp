/*
 * Times a shader's build from a cold start by re-running this same executable as a child for each
 * build. The parent side forks, points the child's standard output at a pipe, and parses the one
 * line of figures that comes back. The child side sets up a context and target first, then reads
 * the clocks around build and first draw. The two sides share only that line's format, so the
 * printf in cold_build_main and the sscanf in run_child must change together.
 */
#include "frame/gl_entries.h"
#include "gl.h"

#include "compile_time.h"

#include "frame/frame.h"
#include "headless_context.h"
#include "headless_frame.h"
#include "tool_gl.h"

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace bench {

namespace {

// The pixels of the first draw: four in the middle of the picture (window coordinates).
constexpr FrameArea FIRST_DRAW{958, 540, 4, 1};

// Adds user and system time, so 1.5 s user and 0.25 s system give 1.75. The total counts from
// process start, so callers subtract two readings.
double cpu_seconds()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);  // every thread of the process: the driver's too
    auto seconds = [](const timeval& t) { return double(t.tv_sec) + 1e-6 * double(t.tv_usec); };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// One cold build of `path` in a child process of this executable, with the shader cache off.
BuildTime run_child(const std::string& path)
{
    int pipe_ends[2];
    if (pipe(pipe_ends) != 0) throw headless::ToolError(std::string("pipe: ") + std::strerror(errno));
    const pid_t child = fork();
    if (child < 0) throw headless::ToolError(std::string("fork: ") + std::strerror(errno));
    if (child == 0) {
        close(pipe_ends[0]);
        dup2(pipe_ends[1], STDOUT_FILENO);
        close(pipe_ends[1]);
        // Set after the fork, so the parent's own environment stays unchanged.
        setenv("MESA_SHADER_CACHE_DISABLE", "true", 1);
        const char* const args[] = {"bench", COLD_BUILD_OPTION, path.c_str(), nullptr};
        execv("/proc/self/exe", const_cast<char* const*>(args));
        std::fprintf(stderr, "bench: cannot start a cold build: %s\n", std::strerror(errno));
        // _exit skips the stdio flush, which would otherwise write the parent's buffered output,
        // copied by fork, into the pipe. The 127 then fails the status check in the parent.
        _exit(127);
    }
    // While the parent held this write end open, read would never report end of file.
    close(pipe_ends[1]);
    std::string output;
    char buffer[256];
    for (;;) {
        const ssize_t n = read(pipe_ends[0], buffer, sizeof buffer);
        if (n > 0) output.append(buffer, size_t(n));
        else if (n == 0 || errno != EINTR) break;
    }
    close(pipe_ends[0]);
    int status = 0;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {}
    BuildTime time;
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 ||
        std::sscanf(output.c_str(), "cpu %lf wall %lf front %lf", &time.cpu, &time.wall, &time.front_end) != 3)
        throw headless::ToolError("the cold build of " + path + " failed");
    return time;
}

}  // namespace

ColdBuilds measure_cold_builds(const std::string (&paths)[2], int rounds)
{
    ColdBuilds builds;
    for (int round = 0; round < rounds; ++round) {
        BuildTime times[2];
        for (int s = 0; s < 2; ++s) {
            times[s] = run_child(paths[s]);
            builds.times[s].push_back(times[s]);
        }
        // The ratio is candidate over baseline CPU time: 3 s against 4 s prints 0.750, so below 1
        // the candidate is cheaper.
        std::printf("cold build %d / %d: baseline %.2f s CPU (front end %.2f s, wall %.2f s), candidate %.2f s CPU "
                    "(front end %.2f s, wall %.2f s), ratio %.3f\n",
                    round + 1, rounds, times[0].cpu, times[0].front_end, times[0].wall, times[1].cpu,
                    times[1].front_end, times[1].wall, times[1].cpu / times[0].cpu);
    }
    return builds;
}

int cold_build_main(const std::string& path)
{
    try {
        headless::HeadlessContext context;
        headless::define_frame_texture();
        const headless::RenderTarget target(GL_RGBA32F);
        target.bind();
        glViewport(0, 0, FRAME_WIDTH, FRAME_HEIGHT);
        // Finishes the setup's GL work before the clocks start, so it isn't counted in the build.
        glFinish();

        const double cpu_start = cpu_seconds();
        const auto wall_start = std::chrono::steady_clock::now();
        const GLuint program = headless::build_program(headless::read_shader_source(path), path);
        const double front_end = cpu_seconds() - cpu_start;
        GL_PROC(glUseProgram)(program);
        g_gl_entries.Uniform2i(PASS_INFO_LOCATION, 0, PASS_SCENE);
        frame_draw(FIRST_DRAW);
        // Waits for the draw to complete; without it the clocks could stop while work is still
        // pending.
        glFinish();
        const double wall = headless::seconds_since(wall_start);
        const double cpu = cpu_seconds() - cpu_start;
        headless::check_gl("the first draw");

        std::printf("cpu %.4f wall %.4f front %.4f\n", cpu, wall, front_end);
        g_gl_entries.DeleteProgram(program);
        return 0;
    } catch (const std::exception& e) {
        headless::report("bench", e.what());
        return 1;
    }
}

}  // namespace bench
