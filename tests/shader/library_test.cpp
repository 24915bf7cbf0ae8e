// The shader's math and distance-field library, evaluated on the GPU at chosen points.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "harness.h"

namespace {

using shadertest::ShaderHarness;
using shadertest::Vec4;

struct Row {
    std::string glsl;              // case body, ends in `return vec4(...);`
    std::vector<double> expected;  // leading components to check
    double tolerance;
};

void check_rows(const std::vector<Row>& rows, const std::string& declarations = std::string())
{
    std::vector<std::string> cases;
    for (const Row& row : rows) cases.push_back(row.glsl);
    std::vector<Vec4> values = ShaderHarness::instance().evaluate(cases, declarations);
    for (size_t i = 0; i < rows.size(); ++i)
        for (size_t c = 0; c < rows[i].expected.size(); ++c)
            EXPECT_NEAR(values[i][int(c)], rows[i].expected[c], rows[i].tolerance)
                << rows[i].glsl << "  (component " << c << ")";
}

TEST(ShaderLibrary, OpUnionKeepsNearerPairAndSecondWinsTie)
{
    check_rows({
        {"return vec4(opUnion(vec2(0.5, 3.0), vec2(0.5, 7.0)), 0.0, 0.0);", {0.5, 7.0}, 0.0},
        {"return vec4(opUnion(vec2(0.4, 3.0), vec2(0.5, 7.0)), 0.0, 0.0);", {0.4, 3.0}, 1e-7},
        {"return vec4(opUnion(vec2(0.5, 7.0), vec2(0.4, 3.0)), 0.0, 0.0);", {0.4, 3.0}, 1e-7},
        {"return vec4(opUnion(vec2(-1.0, 2.0), vec2(1.0, 5.0)), 0.0, 0.0);", {-1.0, 2.0}, 0.0},
    });
}

TEST(ShaderLibrary, ClampsAndHashes)
{
    check_rows({
        {"return vec4(sat(-0.5), sat(0.25), sat(1.5), 0.0);", {0.0, 0.25, 1.0}, 0.0},
        {"return vec4(sat(vec2(-3.0, 0.75)), sat(vec2(1.0001, 0.125)));", {0.0, 0.75, 1.0, 0.125}, 0.0},
        {"return vec4(sat(vec3(-1.0, 0.5, 2.0)), 0.0);", {0.0, 0.5, 1.0}, 0.0},
        // hash1(x) = fract(17x * fract(0.31831x))
        {"return vec4(hash1(0.0));", {0.0}, 0.0},
        {"return vec4(hash1(1.0));", {0.41127}, 1e-5},    // fract(17 * 0.31831)
        {"return vec4(hash1(0.5));", {0.3528175}, 1e-5},  // fract(8.5 * 0.159155)
        {"return vec4(hash1(2.0));", {0.64508}, 1e-5},    // fract(34 * 0.63662)
        {"return vec4(hash1(-1.0));", {0.41127}, 1e-5},   // fract(-17 * 0.68169)
        // hash4(v) = fract(43758.5 sin v), one component from one component
        {"return hash4(vec4(0.0, 1e-5, 2e-5, -1e-5));", {0.0, 0.437585, 0.87517, 0.562415}, 2e-5},
    });
}

TEST(ShaderLibrary, RampRisesSmoothlyOverItsWidth)
{
    // ramp(x, a, w): 0 up to a, 1 from a + w on, 3 t^2 - 2 t^3 of t = (x - a) / w between; a
    // negative width falls from 1 (at a + w) to 0 (at a). The vector form acts per component.
    const auto smooth = [](double t) { return t * t * (3.0 - 2.0 * t); };
    check_rows({
        {"return vec4(ramp(0.9, 1.1, 1.4), ramp(1.1, 1.1, 1.4), ramp(2.5, 1.1, 1.4), ramp(9.0, 1.1, 1.4));",
         {0.0, 0.0, 1.0, 1.0},
         0.0},
        {"return vec4(ramp(1.45, 1.1, 1.4), ramp(1.8, 1.1, 1.4), ramp(2.15, 1.1, 1.4), 0.0);",
         {smooth(0.25), 0.5, smooth(0.75)},
         1e-6},
        // falling: 1 at and below a + w, 0 at and above a
        {"return vec4(ramp(0.0, 0.95, -0.95), ramp(-1.0, 0.95, -0.95), ramp(0.95, 0.95, -0.95), "
         "ramp(0.7125, 0.95, -0.95));",
         {1.0, 1.0, 0.0, smooth(0.25)},
         1e-6},
        {"return vec4(ramp(vec3(-0.05, 0.425, 2.0), -0.05, 0.95), 0.0);", {0.0, 0.5, 1.0}, 1e-6},
    });
}

TEST(ShaderLibrary, RowVectorRotation)
{
    // (p, q) * rot2(a) = (p cos a + q sin a, -p sin a + q cos a): a turn by -a.
    const double c = std::cos(0.3), s = std::sin(0.3);
    check_rows({
        {"return vec4(vec2(1.0, 0.0) * rot2(1.5707963), 0.0, 0.0);", {0.0, -1.0}, 1e-6},
        {"return vec4(vec2(0.0, 1.0) * rot2(1.5707963), 0.0, 0.0);", {1.0, 0.0}, 1e-6},
        {"return vec4(vec2(2.0, 3.0) * rot2(0.3), 0.0, 0.0);", {2 * c + 3 * s, -2 * s + 3 * c}, 1e-5},
        {"return vec4(rot2(0.3)[0], rot2(0.3)[1]);", {c, s, -s, c}, 1e-6},  // columns
    });
}

TEST(ShaderLibrary, DistancePrimitives)
{
    check_rows({
        // sdBox, half extents (1, 2, 3)
        {"return vec4(sdBox(vec3(0.0), vec3(1.0, 2.0, 3.0)));", {-1.0}, 1e-7},
        {"return vec4(sdBox(vec3(1.0, 0.0, 0.0), vec3(1.0, 2.0, 3.0)));", {0.0}, 1e-7},
        {"return vec4(sdBox(vec3(0.3, 0.0, -3.0), vec3(1.0, 2.0, 3.0)));", {0.0}, 1e-7},
        {"return vec4(sdBox(vec3(0.5, 0.0, 0.0), vec3(1.0, 2.0, 3.0)));", {-0.5}, 1e-7},
        {"return vec4(sdBox(vec3(3.0, 0.0, 0.0), vec3(1.0, 2.0, 3.0)));", {2.0}, 1e-6},
        {"return vec4(sdBox(vec3(2.0, -3.0, 4.0), vec3(1.0, 2.0, 3.0)));", {std::sqrt(3.0)}, 1e-6},
        // sdCylinder(p, half-height, radius): a thin rod and a flat disc at the same point
        {"return vec4(sdCylinder(vec3(0.0, 0.05, 0.0), 0.1, 0.002));", {-0.002}, 1e-7},
        {"return vec4(sdCylinder(vec3(0.0, 0.05, 0.0), 0.002, 0.1));", {0.048}, 1e-7},
        {"return vec4(sdCylinder(vec3(3.0, 0.0, 4.0), 1.0, 2.0));", {3.0}, 1e-6},
        {"return vec4(sdCylinder(vec3(0.0, -3.0, 0.0), 1.0, 2.0));", {2.0}, 1e-6},
        {"return vec4(sdCylinder(vec3(4.0, 3.0, 0.0), 1.0, 2.0));", {2.0 * std::sqrt(2.0)}, 1e-6},
        // sdEllipsoid, radii (2, 1, 1) and (1, 1, 2)
        {"return vec4(sdEllipsoid(vec3(2.0, 0.0, 0.0), vec3(2.0, 1.0, 1.0)));", {0.0}, 1e-6},
        {"return vec4(sdEllipsoid(vec3(4.0, 0.0, 0.0), vec3(2.0, 1.0, 1.0)));", {2.0}, 1e-6},
        {"return vec4(sdEllipsoid(vec3(0.0, 0.5, 0.0), vec3(2.0, 1.0, 1.0)));", {-0.5}, 1e-6},
        {"return vec4(sdEllipsoid(vec3(0.0, 0.0, 3.0), vec3(1.0, 1.0, 2.0)));", {1.0}, 1e-6},
        // sdTorus: ring radius 1 in the x-z plane, tube radius 0.25
        {"return vec4(sdTorus(vec3(1.0, 0.0, 0.0), vec2(1.0, 0.25)));", {-0.25}, 1e-6},
        {"return vec4(sdTorus(vec3(2.0, 0.0, 0.0), vec2(1.0, 0.25)));", {0.75}, 1e-6},
        {"return vec4(sdTorus(vec3(0.0, 0.0, 1.25), vec2(1.0, 0.25)));", {0.0}, 1e-6},
        {"return vec4(sdTorus(vec3(0.0, 1.0, 0.0), vec2(1.0, 0.25)));", {std::sqrt(2.0) - 0.25}, 1e-6},
        // sdTorusL4: (|qx|^4 + |qy|^4)^(1/4) - half-width
        {"return vec4(sdTorusL4(vec3(1.5, 0.0, 0.0), vec2(1.0, 0.25)));", {0.25}, 1e-6},
        {"return vec4(sdTorusL4(vec3(1.3, 0.3, 0.0), vec2(1.0, 0.25)));", {std::pow(2 * 0.0081, 0.25) - 0.25}, 1e-6},
        {"return vec4(sdTorusL4(vec3(0.0, 0.1, 1.0), vec2(1.0, 0.25)));", {-0.15}, 1e-6},
        // smin(a, b, k) = min(a, b) - g^2 k / 4, g = max(k - |a - b|, 0) / k
        {"return vec4(smin(1.0, 1.0, 0.03));", {0.9925}, 1e-7},
        {"return vec4(smin(0.0, 1.0, 0.03));", {0.0}, 0.0},
        {"return vec4(smin(1.0, 0.0, 0.03));", {0.0}, 0.0},
        {"return vec4(smin(0.01, 0.0, 0.03));", {-0.03 / 9.0}, 1e-7},
    });
}

// The expected values come from hash4 at lattice indices worked out by hand with the step
// (7, 157, 113): corner (x, y, z) has index 7x + 157y + 113z.
const char* const HASH_OF_INDEX = "float h(float n) { return hash4(vec4(n)).x; }\n";

TEST(ShaderLibrary, ValueNoiseLatticeAndCorners)
{
    std::vector<Vec4> v = ShaderHarness::instance().evaluate(
        {
            "return vec4(valueNoise(vec3(0.0)), 0.0, 0.0, 0.0);",
            "return vec4(valueNoise(vec3(1.0, 0.0, 0.0)), h(7.0), 0.0, 0.0);",
            "return vec4(valueNoise(vec3(0.0, 1.0, 0.0)), h(157.0), 0.0, 0.0);",
            "return vec4(valueNoise(vec3(0.0, 0.0, 1.0)), h(113.0), 0.0, 0.0);",
            "return vec4(valueNoise(vec3(2.0, 3.0, -1.0)), h(372.0), 0.0, 0.0);",
            "return vec4(valueNoise(vec3(-3.0, 2.0, 5.0)), h(858.0), 0.0, 0.0);",
            // Edge and face midpoints: the fade weight is 1/2, so the result is the mean of the
            // corners on that edge or face, which pins down the corner order.
            "return vec4(valueNoise(vec3(0.5, 0.0, 0.0)), (h(0.0) + h(7.0)) / 2.0, 0.0, 0.0);",
            "return vec4(valueNoise(vec3(0.0, 0.5, 0.0)), (h(0.0) + h(157.0)) / 2.0, 0.0, 0.0);",
            "return vec4(valueNoise(vec3(0.0, 0.0, 0.5)), (h(0.0) + h(113.0)) / 2.0, 0.0, 0.0);",
            "return vec4(valueNoise(vec3(0.0, 0.5, 0.5)),"
            " (h(0.0) + h(157.0) + h(113.0) + h(270.0)) / 4.0, 0.0, 0.0);",
            "return vec4(valueNoise(vec3(0.5)), (h(0.0) + h(157.0) + h(113.0) + h(270.0)"
            " + h(7.0) + h(164.0) + h(120.0) + h(277.0)) / 8.0, 0.0, 0.0);",
            "return vec4(valueNoise(vec3(-0.5, 0.0, 0.0)), (h(-7.0) + h(0.0)) / 2.0, 0.0, 0.0);",
            "return vec4(valueNoise(vec3(10.5, 20.0, 30.0)), (h(6600.0) + h(6607.0)) / 2.0, 0.0, 0.0);",
            // Cubic fade: at f = 0.25 the weight is 0.25^2 (3 - 0.5) = 0.15625.
            "return vec4(valueNoise(vec3(0.25, 0.0, 0.0)), mix(h(0.0), h(7.0), 0.15625), 0.0, 0.0);",
        },
        HASH_OF_INDEX);
    EXPECT_EQ(v[0].x, 0.0f) << "valueNoise at the origin";
    for (size_t i = 1; i < v.size(); ++i) {
        EXPECT_NEAR(v[i].x, v[i].y, 2e-6) << "case " << i;
        EXPECT_GE(v[i].x, 0.0f);
        EXPECT_LT(v[i].x, 1.0f);
    }
}

TEST(ShaderLibrary, FbmOctavesTurnWithColumnMatrix)
{
    // fbm(0) = 2 * 0 - 1: every octave samples the origin.
    // Elsewhere fbm matches four octaves with octaveRot * p written out by rows.
    const char* reference = "float fbmByRows(vec3 p) {\n"
                            "    float sum = 0.0, amplitude = 0.5;\n"
                            "    for (int i = 0; i < 4; i++) {\n"
                            "        sum += amplitude * valueNoise(p);\n"
                            "        amplitude *= 0.5;\n"
                            "        p = 2.0 * vec3(-0.8 * p.y - 0.6 * p.z, 0.8 * p.x + 0.36 * p.y - 0.48 * p.z,\n"
                            "                       0.6 * p.x - 0.48 * p.y + 0.64 * p.z);\n"
                            "    }\n"
                            "    return 2.0 * sum - 1.0;\n"
                            "}\n";
    std::vector<Vec4> v = ShaderHarness::instance().evaluate(
        {
            "return vec4(fbm(vec3(0.0)), -1.0, 0.0, 0.0);",
            "vec3 p = vec3(0.3, 1.7, -2.2); return vec4(fbm(p), fbmByRows(p), 0.0, 0.0);",
            "vec3 p = vec3(5.1, 0.2, 3.3); return vec4(fbm(p), fbmByRows(p), 0.0, 0.0);",
            "vec3 p = vec3(-7.7, 4.4, 0.9); return vec4(fbm(p), fbmByRows(p), 0.0, 0.0);",
            "vec3 p = vec3(0.45, -0.35, 0.15); return vec4(fbm(p), fbmByRows(p), 0.0, 0.0);",
        },
        reference);
    EXPECT_EQ(v[0].x, -1.0f);
    for (size_t i = 1; i < v.size(); ++i) EXPECT_NEAR(v[i].x, v[i].y, 1e-5) << "case " << i;
}

TEST(ShaderLibrary, FbmStaysInsideItsRange)
{
    // 65536 scattered points; every fbm value must lie in [-1, 0.875).
    const int count = 65536;
    std::vector<Vec4> v = ShaderHarness::instance().evaluate_indexed(
        "vec3 p = fract(float(caseIndex) * vec3(0.7548777, 0.5698403, 0.4301597)) * 200.0 - 100.0;\n"
        "return vec4(fbm(p), p);",
        count);
    float lo = 1e9f, hi = -1e9f;
    for (const Vec4& r : v) {
        lo = std::min(lo, r.x);
        hi = std::max(hi, r.x);
    }
    EXPECT_GE(lo, -1.0f);
    EXPECT_LT(hi, 0.875f);
    // The points really spread over the field.
    EXPECT_LT(lo, -0.4f);
    EXPECT_GT(hi, 0.3f);
}

}  // namespace
