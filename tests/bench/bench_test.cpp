// Runs the bench tool as a program on a tiny rectangle and checks what it prints.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <regex>
#include <string>

#ifndef BENCH_EXECUTABLE
#error "BENCH_EXECUTABLE must name the bench program"
#endif

namespace {

std::string temp_path(const std::string& name)
{
    return testing::TempDir() + "bench_test_" + std::to_string(getpid()) + "_" + name;
}

// Runs bench with the arguments, after `prefix` (a command such as env that runs it); returns its
// exit code and leaves its output in `output`.
int run_bench(const std::string& arguments, std::string& output, const std::string& prefix = "")
{
    const std::string log = temp_path("log");
    const std::string command =
        prefix + (prefix.empty() ? "'" : " '") + BENCH_EXECUTABLE + "' " + arguments + " >'" + log + "' 2>&1";
    const int status = std::system(command.c_str());
    std::ifstream in(log, std::ios::binary);
    output.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    std::remove(log.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The value column of the summary row `name`, or "" when there is no such row.
std::string row(const std::string& output, const std::string& name)
{
    const std::string prefix = "| " + name + " | ";
    const size_t at = output.find(prefix);
    if (at == std::string::npos) return "";
    const size_t from = at + prefix.size();
    const size_t to = output.find(" |", from);
    return output.substr(from, to - from);
}

// A shader that paints every picture pixel of pass 0 the colour `rgba` (GLSL): it builds in no time.
std::string flat_shader(const std::string& rgba)
{
    return "#version 430\nlayout(location = 0) uniform sampler2D frameTex;\n"
           "layout(location = 1) uniform ivec2 passInfo;\nout vec4 fragColor;\n"
           "void main() { fragColor = vec4(0.0); if (abs(gl_FragCoord.y - 540.0) > 405.0) "
           "return; fragColor = passInfo.y == 0 ? vec4(" +
           rgba + ") : texelFetch(frameTex, ivec2(gl_FragCoord.xy), 0); }\n";
}

const std::string FLAT_SHADER = flat_shader("2.0, 0.5, 0.25, 0.0");

TEST(BenchTool, ShaderAgainstItselfIsIdenticalWithRatioNearOne)
{
    // Image rows 925-956 from the top: 20 picture rows (925-944) and 12 letterbox rows.
    const std::string shader = BENCH_SHADER;
    std::string out;
    const int code = run_bench("--baseline '" + shader + "' --candidate '" + shader +
                                   "' --rect 1000 925 16 32 --rounds 2 --indices 77 --finished 1"
                                   " --finished-rect 1000 925 16 32",
                               out);
    ASSERT_EQ(code, 0) << out;

    // A progress line per draw pair, A then B, and one per finished-image sample.
    const std::regex progress("round [12] / 2, index 77: baseline [0-9.]+ s, candidate [0-9.]+ s, ratio [0-9.]+");
    EXPECT_EQ(std::distance(std::sregex_iterator(out.begin(), out.end(), progress), std::sregex_iterator()), 2) << out;
    EXPECT_NE(out.find("finished image, candidate: sample 1 / 1: "), std::string::npos) << out;

    EXPECT_EQ(row(out, "region"), "16 x 32 at 1000, 925 (rows from the top)") << out;
    EXPECT_EQ(row(out, "draws"), "2 rounds x 1 indices, A B alternating") << out;
    const double ratio = std::atof(row(out, "ratio of medians (candidate / baseline)").c_str());
    EXPECT_GT(ratio, 0.33) << out;  // the same program twice: only timing noise, which on a
    EXPECT_LT(ratio, 3.0) << out;   // tiny rectangle of a shared machine is large
    EXPECT_EQ(row(out, "pass 0 largest difference (float; 1 = the 8-bit range)"), "0") << out;
    EXPECT_EQ(row(out, "pass 0 largest difference in 8 bits (one sample, as stored)"), "0 / 255") << out;
    EXPECT_EQ(row(out, "pass 0 equal in 8 bits"), "100.000 %") << out;
    EXPECT_EQ(row(out, "pass 0 bit-identical pixels (float)"), "100.000 %") << out;
    EXPECT_NE(out.find("Bit-identical everywhere: the two programs compute the same values"), std::string::npos) << out;
    EXPECT_EQ(row(out, "finished 1-sample image: region"), "16 x 32 at 1000, 925 (rows from the top)") << out;
    EXPECT_EQ(row(out, "finished: pixels compared"), "320") << out;
    EXPECT_EQ(row(out, "finished: equal"), "100.000 %") << out;
    EXPECT_EQ(row(out, "finished: within 1/255"), "100.000 %") << out;
    EXPECT_EQ(row(out, "finished: largest difference"), "0 / 255") << out;
    EXPECT_EQ(row(out, "finished: PSNR"), "inf dB") << out;
    EXPECT_EQ(row(out, "finished: letterbox rows black"), "yes (192 pixels)") << out;
}

TEST(BenchTool, DifferentShadersShowTheirDifference)
{
    // The flat candidate: no pixel agrees.
    const std::string flat = temp_path("flat.glsl");
    std::ofstream(flat) << FLAT_SHADER;
    std::string out;
    const int code = run_bench("--baseline '" + std::string(BENCH_SHADER) + "' --candidate '" + flat +
                                   "' --rect 1000 940 4 8 --rounds 1 --indices 0 --finished 1"
                                   " --finished-rect 1000 940 4 8",
                               out);
    std::remove(flat.c_str());
    ASSERT_EQ(code, 0) << out;
    EXPECT_EQ(row(out, "pass 0 bit-identical pixels (float)"), "0.000 %") << out;
    EXPECT_GT(std::atof(row(out, "pass 0 largest difference (float; 1 = the 8-bit range)").c_str()), 1.0) << out;
    EXPECT_EQ(row(out, "finished: pixels compared"), "20") << out;
    EXPECT_NE(row(out, "finished: PSNR"), "inf dB") << out;
    EXPECT_EQ(row(out, "finished: letterbox rows black"), "yes (12 pixels)") << out;
}

TEST(BenchTool, Pass0AgreesInEightBitsAsTheColourBufferStoresIt)
{
    // Red 2.0 against 1.5 and green 0 against -3 clamp to the same codes (255, 0); blue 0.25 against
    // 0.25 + 1 / 255 (63.75 and 64.75 levels) rounds to 64 against 65. So the float difference is 3,
    // in 8 bits one level.
    const std::string a = temp_path("flat_a.glsl"), b = temp_path("flat_b.glsl");
    std::ofstream(a) << flat_shader("2.0, 0.0, 0.25, 0.0");
    std::ofstream(b) << flat_shader("1.5, -3.0, 0.25 + 1.0 / 255.0, 0.0");
    std::string out;
    const int code =
        run_bench("--baseline '" + a + "' --candidate '" + b + "' --rect 1000 500 4 4 --rounds 1 --indices 0", out);
    std::remove(a.c_str());
    std::remove(b.c_str());
    ASSERT_EQ(code, 0) << out;
    EXPECT_EQ(row(out, "pass 0 largest difference (float; 1 = the 8-bit range)"), "3") << out;
    EXPECT_EQ(row(out, "pass 0 largest difference in 8 bits (one sample, as stored)"), "1 / 255") << out;
    EXPECT_EQ(row(out, "pass 0 equal in 8 bits"), "0.000 %") << out;
    EXPECT_EQ(row(out, "pass 0 within 1/255"), "100.000 %") << out;
    EXPECT_EQ(row(out, "pass 0 bit-identical pixels (float)"), "0.000 %") << out;
    EXPECT_NE(out.find("A float difference above 1 has at least one of the two values outside that range"),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("Bit-identical counts the pixels whose four float channels agree to the last bit."),
              std::string::npos)
        << out;
}

TEST(BenchTool, TheReadyLinesSayWhetherMesasShaderCacheCanServeTheBuild)
{
    // A program's first draw takes next to no time when Mesa's shader cache holds its machine code:
    // the line says whether the cache is on for the run.
    const std::string flat = temp_path("flat_ready.glsl");
    std::ofstream(flat) << FLAT_SHADER;
    const std::string arguments = "--baseline '" + flat + "' --candidate '" + flat + "' --rect 1000 500 1 1 --rounds 1";
    std::string on, off;
    const int code_on = run_bench(arguments, on, "env -u MESA_SHADER_CACHE_DISABLE -u MESA_GLSL_CACHE_DISABLE");
    const int code_off = run_bench(arguments, off, "env MESA_SHADER_CACHE_DISABLE=true");
    std::remove(flat.c_str());
    ASSERT_EQ(code_on, 0) << on;
    ASSERT_EQ(code_off, 0) << off;
    const std::regex ready_on("(baseline|candidate) ready: [0-9.]+ s \\(compile and link [0-9.]+ s, first draw "
                              "[0-9.]+ s; Mesa's shader cache on: a program built before on this machine is "
                              "loaded from it\\)");
    const std::regex ready_off("(baseline|candidate) ready: [0-9.]+ s \\(compile and link [0-9.]+ s, first draw "
                               "[0-9.]+ s; Mesa's shader cache off: built from nothing\\)");
    auto count = [](const std::string& text, const std::regex& line) {
        return std::distance(std::sregex_iterator(text.begin(), text.end(), line), std::sregex_iterator());
    };
    EXPECT_EQ(count(on, ready_on), 2) << on;
    EXPECT_EQ(count(off, ready_off), 2) << off;
}

TEST(BenchTool, ColdBuildsTellTheRealShaderFromATrivialOne)
{
    // The real shader's cold build (shader cache off, a fresh process) costs seconds of CPU, the flat
    // one's next to nothing: a measurement of something else (a warm cache, the front end alone, the
    // parent's time) would not show that.
    const std::string flat = temp_path("flat_compile.glsl");
    std::ofstream(flat) << FLAT_SHADER;
    std::string out;
    const int code = run_bench("--baseline '" + std::string(BENCH_SHADER) + "' --candidate '" + flat +
                                   "' --compile 2 --rect 1000 940 2 2 --rounds 1 --indices 0",
                               out);
    std::remove(flat.c_str());
    ASSERT_EQ(code, 0) << out;
    const std::regex progress("cold build [12] / 2: baseline [0-9.]+ s CPU \\(front end [0-9.]+ s, wall [0-9.]+ s\\), "
                              "candidate [0-9.]+ s CPU \\(front end [0-9.]+ s, wall [0-9.]+ s\\), ratio [0-9.]+");
    EXPECT_EQ(std::distance(std::sregex_iterator(out.begin(), out.end(), progress), std::sregex_iterator()), 2) << out;
    EXPECT_EQ(row(out, "cold builds"), "2 rounds, A B alternating, a fresh process each, shader cache off") << out;
    const double baseline_cpu = std::atof(row(out, "cold build: baseline median").c_str());
    EXPECT_GT(baseline_cpu, 0.3) << out;
    const double ratio = std::atof(row(out, "cold build: ratio of medians, CPU (candidate / baseline)").c_str());
    EXPECT_GT(ratio, 0.0) << out;
    EXPECT_LT(ratio, 0.2) << out;
    EXPECT_GT(std::atof(row(out, "cold build: ratio of medians, wall").c_str()), 0.0) << out;
}

TEST(BenchTool, AColdBuildThatFailsEndsTheRun)
{
    const std::string flat = temp_path("flat_first.glsl"), broken = temp_path("broken.glsl");
    std::ofstream(flat) << FLAT_SHADER;
    std::ofstream(broken) << "#version 430\nout vec4 fragColor;\nvoid main() { fragColor = nope; }\n";
    std::string out;
    const int code = run_bench("--baseline '" + flat + "' --candidate '" + broken + "' --compile 1", out);
    std::remove(flat.c_str());
    std::remove(broken.c_str());
    EXPECT_EQ(code, 1) << out;
    EXPECT_NE(out.find("the cold build of " + broken + " failed"), std::string::npos) << out;
}

TEST(BenchTool, ARegionWithoutLetterboxRowsSaysSo)
{
    // Image rows 500-503 lie in the picture: there is no letterbox row to find black.
    const std::string shader = BENCH_SHADER;
    std::string out;
    const int code =
        run_bench("--baseline '" + shader + "' --candidate '" + shader +
                      "' --rect 1000 500 4 4 --rounds 1 --indices 0 --finished 1 --finished-rect 1000 500 4 4",
                  out);
    ASSERT_EQ(code, 0) << out;
    EXPECT_EQ(row(out, "finished: pixels compared"), "16") << out;
    EXPECT_EQ(row(out, "finished: letterbox rows black"), "none in the region") << out;
}

TEST(BenchTool, RejectsBadArguments)
{
    std::string out;
    EXPECT_EQ(run_bench("--rounds 0", out), 2) << out;
    EXPECT_EQ(run_bench("--indices 256", out), 2) << out;
    EXPECT_EQ(run_bench("--rect 1900 0 40 10", out), 2) << out;
    EXPECT_EQ(run_bench("--finished-rect 0 1000 10 100", out), 2) << out;
    EXPECT_EQ(run_bench("--compile 0", out), 2) << out;
    EXPECT_EQ(run_bench("--baseline /nonexistent/shader.glsl --rect 0 0 1 1", out), 1) << out;
}

}  // namespace
