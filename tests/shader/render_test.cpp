// Rendering in the scene pass: the camera march and its geometric queries, the shading pieces, the
// sample's cell, time and camera, the haze factors, and a few pixels of a real pass-0 render.
//
// The march, the shadows and the occlusion call the real scene field. Their cases use places
// where the scene is known: time 0 (the cars around world z = 0), the road near z = 10, far from
// the cars and the shrub rows, and heights well above or below the ground, whose noise relief stays
// within a few hundredths of y = 0.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "harness.h"

namespace {

using shadertest::const_array;
using shadertest::literal;
using shadertest::PassInfo;
using shadertest::Pixel;
using shadertest::ShaderHarness;
using shadertest::show;
using shadertest::Vec4;

// ---------------------------------------------------------------------------------------------
// Marching
// ---------------------------------------------------------------------------------------------

TEST(ShaderMarch, MarchRayFallbackMissAndLimits)
{
    // One marchRay call site for all rays (each call site of the scene costs compile time).
    // Columns: origin, direction, and a point whose scene field is read after the march.
    struct Ray {
        std::string origin, direction, probe;
    };
    const std::vector<Ray> rays = {
        // 0-1: straight down where the ground relief lies below y = 0 (its field at the plane is
        //      positive): no surface before the plane, exactly (tp, 1)
        {"vec3(-0.1, 2.0, 10.5)", "vec3(0.0, -1.0, 0.0)", "vec3(-0.1, 0.0, 10.5)"},
        {"vec3(-0.4, 0.75, 9.7)", "vec3(0.0, -1.0, 0.0)", "vec3(-0.4, 0.0, 9.7)"},
        // 2-3: plane crossing nearer than the start distance 0.1: no evaluation
        {"vec3(0.0, 0.05, 10.0)", "vec3(0.0, -1.0, 0.0)", "vec3(0.0)"},
        {"vec3(0.0, 0.06, 10.0)", "vec3(0.6, -0.8, 0.0)", "vec3(0.0)"},
        // 4: the same ray from 0.2 up does evaluate the scene
        {"vec3(0.0, 0.2, 10.0)", "vec3(0.0, -1.0, 0.0)", "vec3(0.0)"},
        // 5: plane crossing at 25.33, beyond the limit 20; the ray runs through the centre of the
        //    tail haze sphere (0, 0.2, 0.4) at distance 25, so any point marched past 20 would bring
        //    hazeTail below 4.9 (and the march would meet the lead car or the road there)
        {"vec3(0.0, 15.2, -19.6)", "vec3(0.0, -0.6, 0.8)", "vec3(0.0)"},
        // 6-7: up, and parallel to the plane, meeting nothing within 20
        {"vec3(0.0, 1.0, 10.0)", "normalize(vec3(0.1, 1.0, 0.2))", "vec3(0.0)"},
        {"vec3(0.0, 5.0, 10.0)", "vec3(1.0, 0.0, 0.0)", "vec3(0.0)"},
        // 8: straight down where the relief rises above the plane: a ground hit before the plane;
        //    the probe is filled in below from the hit distance
        {"vec3(0.4, 2.0, 10.2)", "vec3(0.0, -1.0, 0.0)", "vec3(0.0)"},
    };
    std::vector<std::string> origins, directions, probes;
    for (const Ray& r : rays) {
        origins.push_back(r.origin);
        directions.push_back(r.direction);
        probes.push_back(r.probe);
    }
    const std::string declarations = const_array("vec3", "origins", origins) +
                                     const_array("vec3", "directions", directions) +
                                     const_array("vec3", "probes", probes);
    // Returns (t, id, hazeTail, w): w is the least of the other three accumulators, except for the
    // rays 0, 1 and 8, where it is the field at the probe (at the hit point for ray 8).
    std::vector<Vec4> v = ShaderHarness::instance().evaluate_indexed(
        "time = 0.0; vec3 o = origins[caseIndex]; vec3 d = directions[caseIndex]; "
        "vec2 r = marchRay(o, d); "
        "float tail = hazeTail; float others = min(min(hazeNose, hazeCockpit), hazeTrail); "
        "float field = mapScene(caseIndex == 8 ? o + d * r.x : probes[caseIndex]).x; "
        "return vec4(r, tail, caseIndex < 2 || caseIndex == 8 ? field : others);",
        int(rays.size()), declarations);

    for (int i : {0, 1}) {
        EXPECT_GT(v[i].w, 0.0f) << "precondition: ground below the plane, ray " << i;
        EXPECT_EQ(v[i].y, 1.0f) << show(v[i]);
    }
    EXPECT_EQ(v[0].x, 2.0f);   // -2 / -1
    EXPECT_EQ(v[1].x, 0.75f);  // -0.75 / -1

    for (int i : {2, 3}) {
        EXPECT_EQ(v[i].y, 1.0f) << show(v[i]);
        EXPECT_EQ(v[i].z, 1e9f) << "no scene evaluation: " << show(v[i]);
        EXPECT_EQ(v[i].w, 1e9f) << "no scene evaluation: " << show(v[i]);
    }
    EXPECT_EQ(v[2].x, 0.05f);
    EXPECT_NEAR(v[3].x, 0.06 / 0.8, 1e-7);
    EXPECT_LT(v[4].z, 1e9f) << "scene evaluated: " << show(v[4]);
    EXPECT_LT(v[4].w, 1e9f) << "scene evaluated: " << show(v[4]);

    EXPECT_NEAR(v[5].x, 15.2 / 0.6, 1e-5) << show(v[5]);
    EXPECT_EQ(v[5].y, 1.0f);
    EXPECT_GT(v[5].z, 4.9f) << "marched past distance 20: " << show(v[5]);
    EXPECT_LT(v[5].z, 1e9f);

    for (int i : {6, 7}) {
        EXPECT_EQ(v[i].x, -1.0f) << show(v[i]);
        EXPECT_EQ(v[i].y, -1.0f) << show(v[i]);
    }

    EXPECT_LT(v[8].x, 2.0f) << show(v[8]);
    EXPECT_GT(v[8].x, 1.9f) << show(v[8]);
    EXPECT_EQ(v[8].y, 0.0f) << show(v[8]);
    EXPECT_LT(std::fabs(v[8].w), 0.0001f * v[8].x) << show(v[8]);
}

TEST(ShaderMarch, SpecksWinTieAndHitToleranceGrowsWithDistance)
{
    // marchPair unites the scene pair (first) with the specks pair; marchHit is the march's test.
    std::vector<Vec4> v = ShaderHarness::instance().evaluate({
        "return vec4(marchPair(vec2(0.5, 3.0), vec2(0.5, 7.0)), marchPair(vec2(0.0, 0.0), vec2(0.0, 7.0)));",
        "return vec4(marchPair(vec2(0.4, 3.0), vec2(0.5, 7.0)), marchPair(vec2(0.5, 4.0), vec2(0.4, 7.0)));",
        "return vec4(marchPair(vec2(-0.2, 0.0), vec2(-0.1, 7.0)), marchPair(vec2(1e-5, 11.0), vec2(1e-5, 7.0)));",
        // at distance 10 the tolerance is 0.001, at 0.1 it is 0.00001
        "return vec4(marchHit(0.00099, 10.0), marchHit(-0.00099, 10.0), marchHit(0.00101, 10.0), "
        "    marchHit(-0.00101, 10.0));",
        "return vec4(marchHit(0.0000099, 0.1), marchHit(-0.0000099, 0.1), marchHit(0.0000101, 0.1), "
        "    marchHit(0.00099, 0.1));",
    });
    EXPECT_EQ(v[0].y, 7.0f);
    EXPECT_EQ(v[0].w, 7.0f);
    EXPECT_EQ(v[1].y, 3.0f);
    EXPECT_EQ(v[1].w, 7.0f);
    EXPECT_EQ(v[2].y, 0.0f);  // signed: the more negative distance is nearer
    EXPECT_EQ(v[2].w, 7.0f);
    const float hit[2][4] = {{1, 1, 0, 0}, {1, 1, 0, 0}};
    for (int r = 0; r < 2; ++r)
        for (int c = 0; c < 4; ++c) EXPECT_EQ(v[3 + r][c], hit[r][c]) << "row " << r << " col " << c;
}

TEST(ShaderMarch, SoftShadowAndOcclusion)
{
    // One softShadow and one occlusion call site; each row runs one occlusion case, reads hazeTail,
    // then one shadow case. A shadow row with a factor K > 0 aims its single evaluation (limit 0,
    // below the start) at the point P, with the start t0 = K times the field h there: the penumbra
    // value is 8h/t0 = 0.5 for K = 16 and 0.25 for K = 32, shaped into 0.5 and 0.15625. Rows with
    // K = 0 start at P itself with t0 = 0.02 and limit 2.5.
    const std::string declarations =
        const_array("vec3", "shadowPoints",
                    {"vec3(0.3, 0.5, 10.0)", "vec3(0.3, 0.5, 10.0)", "vec3(0.3, 0.5, 10.0)", "vec3(0.3, -0.5, 10.0)"}) +
        const_array("float", "factors", {"16.0", "32.0", "0.0", "0.0"}) +
        // open ground half a unit below (facing up, sideways, down), and inside the ground under
        // the tail haze sphere (centre (0, 0.2, 0.4), radius 0.1), where the first tap (height
        // 0.01) already sums to about 0.5 > 0.35, so that the taps stop there
        const_array("vec3", "occlusionPoints",
                    {"vec3(0.3, 0.5, 10.0)", "vec3(0.3, 0.5, 10.0)", "vec3(0.3, 0.5, 10.0)", "vec3(0.0, -0.5, 0.4)"}) +
        const_array("vec3", "normals",
                    {"vec3(0.0, 1.0, 0.0)", "vec3(1.0, 0.0, 0.0)", "vec3(0.0, -1.0, 0.0)", "vec3(0.0, 1.0, 0.0)"});
    std::vector<Vec4> v = ShaderHarness::instance().evaluate_indexed(
        "time = 0.0; float occ = occlusion(occlusionPoints[caseIndex], normals[caseIndex]); "
        "float tail = hazeTail; "
        "vec3 P = shadowPoints[caseIndex]; vec3 l = vec3(0.0, 1.0, 0.0); float K = factors[caseIndex]; "
        "float h = mapScene(P).x; "
        "float t0 = K > 0.0 ? K * h : 0.02; "
        "float shadow = softShadow(K > 0.0 ? P - l * t0 : P, l, t0, K > 0.0 ? 0.0 : 2.5); "
        "return vec4(shadow, occ, tail, h);",
        4, declarations);
    EXPECT_GT(v[0].w, 0.4f) << "precondition: P lies well above the ground";
    EXPECT_NEAR(v[0].x, 0.5, 2e-5);
    EXPECT_NEAR(v[1].x, 0.15625, 2e-5);  // 0.25^2 * (3 - 0.5)
    EXPECT_EQ(v[2].x, 1.0f) << "fully lit straight up from above the road";
    EXPECT_EQ(v[3].x, 0.0f) << "first sample inside the ground";

    EXPECT_EQ(v[0].y, 1.0f);  // facing up, nothing near
    EXPECT_EQ(v[1].y, 0.5f);  // n.y = 0
    EXPECT_EQ(v[2].y, 0.0f);  // n.y = -1
    EXPECT_EQ(v[3].y, 0.0f);  // tap sum above 1/3, even facing up
    EXPECT_NEAR(v[3].z, 0.69 - 0.1, 1e-5) << "taps after the sum passed 0.35 were evaluated";
}

// The renderer takes its march, taps and shadows in one loop; the plain forms below are compiled
// apart from it, and the compiler may round a point or a sum differently in the last bit in the
// two (whether it fuses a multiply and an add depends on the code around), and a march carries
// such a difference from step to step. So results from the same steps at the same points agree to
// about 1e-5 of the distances involved, not to the bit, with the same material; a missing or extra
// step, or a march that ends elsewhere, moves them by far more.
const std::string SAME_HAZE = "bool sameHaze(vec4 a, vec4 b)\n"
                              "{\n"
                              "    return all(lessThanEqual(abs(a - b), 1e-5 * max(abs(b), vec4(1.0))));\n"
                              "}\n"
                              "bool sameHit(vec2 a, vec2 b)\n"
                              "{\n"
                              "    return a.y == b.y && abs(a.x - b.x) <= 1e-5 * max(abs(b.x), 1.0);\n"
                              "}\n";

TEST(ShaderMarch, SoftShadowCapChangesNothing)
{
    // softShadow asks the scene only for what can still change it (mapSceneBelow with the cap
    // max(0.2, t / 8)). Against the same march on the full field (mapScene), from 64 points on
    // and just above the ground among the cars and beside the shrubs, toward the sun and along
    // upward directions: the same value and the same haze accumulators (every step evaluated at
    // the same point), up to rounding (see SAME_HAZE).
    const std::string declarations = "float fullShadow(vec3 o, vec3 l, float t0, float t1)\n"
                                     "{\n"
                                     "    float res = 1.0;\n"
                                     "    float t = t0;\n"
                                     "    for (int i = 0; i < 32; i++)\n"
                                     "    {\n"
                                     "        float h = mapScene(o + l * t).x;\n"
                                     "        res = min(res, sat(8.0 * h / t));\n"
                                     "        t += clamp(h, 0.01, 0.2);\n"
                                     "        if (res < 0.004 || t > t1)\n"
                                     "            break;\n"
                                     "    }\n"
                                     "    res = sat(res);\n"
                                     "    return res * res * (3.0 - 2.0 * res);\n"
                                     "}\n";
    std::vector<Vec4> v = ShaderHarness::instance().evaluate_indexed(
        "time = 1.5;\n"
        "int ix = caseIndex % 8, iz = caseIndex / 8;\n"
        "vec3 o = vec3(-1.9 + 0.55 * float(ix), 0.02, -30.2 + 0.4 * float(iz));\n"
        "vec3 l = (caseIndex & 1) == 0 ? normalize(vec3(0.5, 0.4, -0.3))\n"
        "                              : normalize(vec3(0.1 * float(iz) - 0.3, 0.15, 1.0));\n"
        "float a = softShadow(o, l, 0.02, 2.5);\n"
        "vec4 hazeA = vec4(hazeNose, hazeCockpit, hazeTail, hazeTrail);\n"
        "hazeNose = 1e9; hazeCockpit = 1e9; hazeTail = 1e9; hazeTrail = 1e9;\n"
        "float b = fullShadow(o, l, 0.02, 2.5);\n"
        "vec4 hazeB = vec4(hazeNose, hazeCockpit, hazeTail, hazeTrail);\n"
        "return vec4(a, b, sameHaze(hazeA, hazeB) ? 1.0 : 0.0, max(max(abs(hazeA.x - hazeB.x), "
        "abs(hazeA.y - hazeB.y)), max(abs(hazeA.z - hazeB.z), abs(hazeA.w - hazeB.w))));\n",
        64, declarations + SAME_HAZE);
    int partly = 0;
    for (int i = 0; i < 64; ++i) {
        EXPECT_NEAR(v[i].x, v[i].y, 1e-6) << "case " << i;
        EXPECT_EQ(v[i].z, 1.0f) << "haze differs, case " << i << " by " << v[i].w;
        if (v[i].y > 0.0f && v[i].y < 1.0f) ++partly;
    }
    EXPECT_GT(partly, 0) << "some rays are in penumbra";
}

TEST(ShaderMarch, CarRoundsChangeNothing)
{
    // marchRay takes the steps of a SIMD group's lanes together without the cars and gives the
    // samples that need them their cars in rounds. Against the plain march (every sample whole, one
    // loop), for 64 camera rays at time 1.5 over the cars, the road and the shrubs: the same hit
    // and material, and the same haze accumulators (up to rounding, as above).
    const std::string declarations = "vec2 plainMarch(vec3 o, vec3 d)\n"
                                     "{\n"
                                     "    vec2 res = vec2(-1.0, -1.0);\n"
                                     "    float limit = 20.0;\n"
                                     "    float tp = -o.y / d.y;\n"
                                     "    if (d.y != 0.0 && tp > 0.0)\n"
                                     "    {\n"
                                     "        limit = min(20.0, tp);\n"
                                     "        res = vec2(tp, MAT_PLANE);\n"
                                     "    }\n"
                                     "    float t = 0.1;\n"
                                     "    for (int i = 0; i < 128 && t < limit; i++)\n"
                                     "    {\n"
                                     "        vec2 h = marchSample(o + d * t);\n"
                                     "        if (marchHit(h.x, t))\n"
                                     "        {\n"
                                     "            res = vec2(t, h.y);\n"
                                     "            break;\n"
                                     "        }\n"
                                     "        t += h.x;\n"
                                     "    }\n"
                                     "    return res;\n"
                                     "}\n";
    std::vector<Vec4> v = ShaderHarness::instance().evaluate_indexed(
        "time = 1.5;\n"
        "vec3 target = vec3(0.05, 0.05, -30.0);\n"
        "vec3 eye = target + vec3(-0.1, 0.11, -0.71);\n"
        "vec2 cc = vec2(-1.6 + 0.457 * float(caseIndex % 8), -0.7 + 0.2 * float(caseIndex / 8));\n"
        "vec3 d = cameraBasis(eye, target) * normalize(vec3(cc, 3.0));\n"
        "vec2 a = marchRay(eye, d);\n"
        "vec4 hazeA = vec4(hazeNose, hazeCockpit, hazeTail, hazeTrail);\n"
        "hazeNose = 1e9; hazeCockpit = 1e9; hazeTail = 1e9; hazeTrail = 1e9;\n"
        "vec2 b = plainMarch(eye, d);\n"
        "vec4 hazeB = vec4(hazeNose, hazeCockpit, hazeTail, hazeTrail);\n"
        "return vec4(sameHit(a, b) ? 1.0 : 0.0, sameHaze(hazeA, hazeB) ? 1.0 : 0.0, b);\n",
        64, declarations + SAME_HAZE);
    int cars = 0, ground = 0;
    for (int i = 0; i < 64; ++i) {
        EXPECT_EQ(v[i].x, 1.0f) << "hit differs, case " << i << ", plain march " << show(v[i]);
        EXPECT_EQ(v[i].y, 1.0f) << "haze differs, case " << i;
        if (v[i].w >= 2.0f && v[i].w != 7.0f) ++cars;
        if (v[i].w == 0.0f) ++ground;
    }
    EXPECT_GT(cars, 4) << "some rays end on a car";
    EXPECT_GT(ground, 4) << "some rays end on the ground";
}

// ---------------------------------------------------------------------------------------------
// Shading
// ---------------------------------------------------------------------------------------------

TEST(ShaderShading, SkyColour)
{
    std::vector<Vec4> v = ShaderHarness::instance().evaluate({
        // 0-4: at and above d.y = 0.95 there are no clouds: (0.42, 0.62, 1.1) - 0.4 d.y
        "return vec4(skyColor(vec3(0.0, 1.0, 0.0)), 0.0);",
        "return vec4(skyColor(vec3(0.28, 0.96, 0.0)), 0.0);",
        "return vec4(skyColor(vec3(-0.28, 0.96, 0.0)), 0.0);",
        "return vec4(skyColor(vec3(0.0, 0.96, 0.28)), 0.0);",
        "return vec4(skyColor(vec3(0.31225, 0.95, 0.0)), 0.0);",
        // 5: just above the horizon the blue channel is clamped to 1
        "return vec4(skyColor(normalize(vec3(0.3, 0.01, 1.0))), 0.0);",
        // 6-10: at and below d.y = -0.1: 0.1 * ((0.2, 0.05, 0.01) + clouds)
        "return vec4(skyColor(vec3(0.99499, -0.1, 0.0)), 0.0);",
        "return vec4(skyColor(vec3(0.0, -0.1, 0.99499)), 0.0);",
        "return vec4(skyColor(normalize(vec3(0.37, -0.5, 0.6))), 0.0);",
        "return vec4(skyColor(normalize(vec3(-0.8, -0.3, 0.1))), 0.0);",
        "return vec4(skyColor(vec3(0.0, -1.0, 0.0)), 0.0);",
        // 11: halfway down the darkening, 0.1 + 0.9 * S(0.5) = 0.55
        "return vec4(skyColor(vec3(0.99875, -0.05, 0.0)), 0.0);",
        // 12: on the horizon: the dark base, not darkened
        "return vec4(skyColor(vec3(0.6, 0.0, 0.8)), 0.0);",
    });
    const double top[5] = {1.0, 0.96, 0.96, 0.96, 0.95};
    for (int i = 0; i < 5; ++i) {
        EXPECT_NEAR(v[i].x, 0.42 - 0.4 * top[i], 1e-6) << i;
        EXPECT_NEAR(v[i].y, 0.62 - 0.4 * top[i], 1e-6) << i;
        EXPECT_NEAR(v[i].z, 1.1 - 0.4 * top[i], 1e-6) << i;
    }
    EXPECT_NEAR(v[5].z, 1.0, 1e-6);
    EXPECT_LT(v[5].x, v[5].y);  // 0.416 + clouds < 0.616 + clouds, both clamped at 1 at most

    // Below the horizon the clouds add one grey value c to the dark base: scaled back, the three
    // channels give the same c, which is at least 0.4 S(0.1) + 0.3 S(0.1) + 0.1 S(1/6) = 0.027 and
    // at most 0.8.
    auto clouds_of = [](const Vec4& sky, double scale) {
        return std::vector<double>{sky.x / scale - 0.2, sky.y / scale - 0.05, sky.z / scale - 0.01};
    };
    std::vector<double> seen;
    for (int i = 6; i <= 12; ++i) {
        const double scale = i == 11 ? 0.55 : i == 12 ? 1.0 : 0.1;
        std::vector<double> c = clouds_of(v[i], scale);
        EXPECT_NEAR(c[0], c[1], 2e-5) << "case " << i << " " << show(v[i]);
        EXPECT_NEAR(c[1], c[2], 2e-5) << "case " << i << " " << show(v[i]);
        EXPECT_GT(c[0], 0.026) << i;
        EXPECT_LE(c[0], 0.8 + 1e-5) << i;
        seen.push_back(c[0]);
    }
    std::sort(seen.begin(), seen.end());
    EXPECT_GT(seen.back() - seen.front(), 0.01) << "the clouds vary with the direction";
}

TEST(ShaderShading, SunGlowFogAndFlares)
{
    const double s13 = std::sqrt(13.0), s75 = std::sqrt(0.75);
    // g = (3, 2, 6) / 7; p = (-2, 3, 0) / sqrt(13) is at a right angle to it; h at 60 degrees.
    const std::string g = "vec3(3.0 / 7.0, 2.0 / 7.0, 6.0 / 7.0)";
    const std::string p = "vec3(-2.0, 3.0, 0.0) / " + literal(s13);
    std::vector<Vec4> v = ShaderHarness::instance().evaluate({
        // 0-4: glow
        "return vec4(sunGlow(" + g + "), 0.0);",
        "return vec4(sunGlow(" + p + "), 0.0);",
        "return vec4(sunGlow(-" + p + "), 0.0);",
        "return vec4(sunGlow(-" + g + "), 0.0);",
        "return vec4(sunGlow(0.5 * " + g + " + " + literal(s75) + " * " + p + "), 0.0);",
        // 5-10: fog of black and white at distances 5, 20, 50
        "return vec4(distanceFog(vec3(0.0), 5.0), 0.0);",
        "return vec4(distanceFog(vec3(0.0), 20.0), 0.0);",
        "return vec4(distanceFog(vec3(0.0), 50.0), 0.0);",
        "return vec4(distanceFog(vec3(1.0), 5.0), 0.0);",
        "return vec4(distanceFog(vec3(1.0), 20.0), 0.0);",
        "return vec4(distanceFog(vec3(0.3, 2.0, 0.7), 0.0), 0.0);",
        // 11-15: flares at the centre of flare 0 (hash1(0) = 0: sj = -0.5, cc = (-0.25, 0.25)),
        //        with uv = (0.5, 0.5), over colours 0, 0.5, 1, 2 and 3
        "return vec4(lensFlares(vec3(0.0), vec2(0.5), vec2(-0.25, 0.25)), 0.0);",
        "return vec4(lensFlares(vec3(0.5), vec2(0.5), vec2(-0.25, 0.25)), 0.0);",
        "return vec4(lensFlares(vec3(1.0), vec2(0.5), vec2(-0.25, 0.25)), 0.0);",
        "return vec4(lensFlares(vec3(2.0), vec2(0.5), vec2(-0.25, 0.25)), 0.0);",
        "return vec4(lensFlares(vec3(3.0), vec2(0.5), vec2(-0.25, 0.25)), 0.0);",
        // 16: far up and left, more than 1.5 from every spot and halo: no flare at all
        "return vec4(lensFlares(vec3(0.3, 0.6, 0.9), vec2(0.05, 0.9), vec2(-1.7, 0.7)), 0.0);",
    });
    const double glow[3] = {0.7, 0.42, 0.21}, blue[3] = {0.01, 0.06, 0.2};
    for (int c = 0; c < 3; ++c) {
        EXPECT_NEAR(v[0][c], glow[c], 1e-5) << "along g, channel " << c;
        for (int i : {1, 2, 3}) EXPECT_NEAR(v[i][c], blue[c], 1e-6) << "case " << i << " channel " << c;
        const double warm[3] = {0.7, 0.42, 0.21};
        EXPECT_NEAR(v[4][c], warm[c] / 256.0 + blue[c] * (1.0 - std::sqrt(0.5)), 1e-5) << c;
    }

    const double fog[3] = {0.5, 0.7, 0.9};
    const double w[3] = {1.0 - std::exp(-0.025), 1.0 - std::exp(-0.4), 1.0 - std::exp(-2.5)};
    EXPECT_NEAR(w[0], 0.0247, 1e-4);
    EXPECT_NEAR(w[1], 0.3297, 1e-4);
    EXPECT_NEAR(w[2], 0.9179, 1e-4);
    for (int c = 0; c < 3; ++c) {
        for (int k = 0; k < 3; ++k) EXPECT_NEAR(v[5 + k][c], fog[c] * w[k], 2e-6) << k << "," << c;
        for (int k = 0; k < 2; ++k) EXPECT_NEAR(v[8 + k][c], 1.0 - (1.0 - fog[c]) * w[k], 2e-6) << k << "," << c;
    }
    EXPECT_EQ(v[10].x, 0.3f);
    EXPECT_EQ(v[10].y, 2.0f);
    EXPECT_EQ(v[10].z, 0.7f);

    // Flare 0 alone, worked out from its terms (spot 0.2 at its centre, halo at r2 = 0.125 sqrt 2,
    // base term at r0 = 0.75 sqrt 2, brightness factor exp(1 - 1) = 1), is a lower bound of the
    // red channel; 35 flares of at most 0.05 each give 1 - 0.95^35 at most.
    const double r2 = 0.125 * std::sqrt(2.0), r0 = 0.75 * std::sqrt(2.0);
    const double e0 =
        (0.2 + 0.1 * 0.01 / r2) * (0.5 + 0.5 * std::cos(3.25 - 2.0)) + 0.02 * 0.1 / std::pow(r0, 0.2) - 0.01;
    const double flare0 = 0.05 * std::min(1.0, 2.0 * 0.4 * 5.0 * std::min(1.0, e0));
    EXPECT_NEAR(flare0, 0.0254, 1e-3);
    const Vec4& flare = v[11];
    EXPECT_GE(flare.x, flare0 - 1e-5);
    for (int c = 0; c < 3; ++c) {
        EXPECT_GE(flare[c], 0.0f);
        EXPECT_LE(flare[c], 1.0 - std::pow(0.95, 35.0) + 1e-5);
    }
    // Screen blend: 1 - result = (1 - colour)(1 - flare) for every colour, so 1 stays 1 and a
    // value above 1 moves toward 1 without reaching it.
    const double colours[5] = {0.0, 0.5, 1.0, 2.0, 3.0};
    for (int k = 1; k < 5; ++k)
        for (int c = 0; c < 3; ++c)
            EXPECT_NEAR(1.0 - v[11 + k][c], (1.0 - colours[k]) * (1.0 - flare[c]), 2e-6)
                << "colour " << colours[k] << " channel " << c;
    for (int c = 0; c < 3; ++c) {
        EXPECT_EQ(v[13][c], 1.0f);
        EXPECT_LT(v[14][c], 2.0f);
        EXPECT_GT(v[14][c], 1.0f);
    }
    EXPECT_LT(v[14].x, 2.0 - flare0 + 1e-5);

    EXPECT_NEAR(v[16].x, 0.3, 1e-6);
    EXPECT_NEAR(v[16].y, 0.6, 1e-6);
    EXPECT_NEAR(v[16].z, 0.9, 1e-6);
}

TEST(ShaderShading, MaterialTable)
{
    // Ground albedo: the track colour within 0.9 of x = 0.3, the grass colour from 1.0 outward.
    // The noise layers at each point come from the library's fbm; the colours are worked out here.
    // The shader computes the three layers through one fbm call with the scale given at run time,
    // which can move a layer by up to about 1e-3 (the last bits of its input, through the noise's
    // hash); the colours weigh the fine layer by at most 0.5.
    const std::vector<std::vector<double>> ground_points = {
        {-0.55, 0.0, 7.3}, {1.15, 0.01, -3.2},  {0.3, -0.01, 12.7},  // track
        {1.35, 0.1, 7.3},  {-0.75, 0.05, -3.2}, {2.6, 0.2, 1.9},     // grass
        {1.25, 0.0, 4.4},                                            // halfway
    };
    std::vector<std::string> cases;
    for (const auto& q : ground_points) {
        const std::string pt = "vec3(" + literal(q[0]) + ", " + literal(q[1]) + ", " + literal(q[2]) + ")";
        cases.push_back("vec3 p = " + pt +
                        "; return vec4(fbm(2.0 * p), fbm(33.0 * p), "
                        "fbm(2.0 * p - vec3(2.0, 0.0, 0.0)), 0.0);");
        cases.push_back("return material(0.0, " + pt + ");");
        cases.push_back("return material(1.0, " + pt + ");");
    }
    const size_t ground = cases.size();
    // The other rows, each at an integer id and at ids just around it.
    struct Fixed {
        double id;
        double r, g, b, k;
    };
    const double red = 1.0 / std::sqrt(4.0 + 0.0004 + 0.0016), blue = 1.0 / std::sqrt(0.0027);
    const double yellow = 1.0 / std::sqrt(2.0);
    const std::vector<Fixed> fixed = {
        {2.0, 0.02, 0.02, 0.02, 0.01},
        {1.6, 0.02, 0.02, 0.02, 0.01},
        {3.0, 0.5, 0.5, 0.5, 1.1},
        {3.4, 0.5, 0.5, 0.5, 1.1},
        {4.0, 2.0 * red, 0.02 * red, 0.04 * red, 0.9},
        {5.0, yellow, yellow, 0.0, 0.9},
        {6.0, 0.01, 0.03, 0.05, 1.0},
        {7.0, 1.3, 1.2, 1.15, 0.1},
        {8.0, 0.01 * blue, 0.01 * blue, 0.05 * blue, 0.9},
        {9.0, 0.02, 0.02, 0.02, 0.9},
        {10.0, 0.6, 0.48, 0.45, 0.1},
        {12.0, 0.3, 0.3, 0.3, 1.0},
        {11.5, 0.3, 0.3, 0.3, 1.0},
    };
    for (const Fixed& f : fixed) cases.push_back("return material(" + literal(f.id) + ", vec3(0.1, 0.2, 0.3));");
    const size_t grille = cases.size();
    // Id 11: pin stripes at |sin(2000 y)| = 1 (y = (pi/2 + k pi) / 2000) and 0 (y = k pi / 2000).
    // Badge units: q = 60 * (-x - 0.03, y - 0.059); the panel is |q.x| < 1.8, |q.y| < 1.05.
    const double pi = 3.14159265358979;
    const double peak = (pi / 2 + 40 * pi) / 2000, trough = 40 * pi / 2000;  // q.y 0.277, 0.230
    const double peak_high = (pi / 2 + 49 * pi) / 2000;                      // q.y 1.125
    const double peak_low = (pi / 2 + 34 * pi) / 2000;                       // q.y -0.288
    struct Grille {
        double x, y, z, albedo;
    };
    const std::vector<Grille> grilles = {
        {-0.04, peak, 0.0, 2.5},       // q = (0.6, 0.28): inside, clear of the emblem
        {-0.04, peak, -30.0, 2.5},     // the badge is the same at every z
        {-0.04, peak_low, 5.0, 2.5},   // q = (0.6, -0.29)
        {-0.04, trough, 0.0, 0.0},     // between stripes
        {-0.03, peak, 0.0, 0.0},       // q.x = 0: on the emblem's vertical bar
        {0.0003, peak, 0.0, 0.0},      // q.x = -1.818: 0.018 outside the panel
        {-0.0604, peak, 0.0, 0.0},     // q.x = 1.824
        {-0.04, peak_high, 0.0, 0.0},  // q.y = 1.125
        {0.4, peak, 0.0, 0.0},         // the other cars' grilles, far outside
    };
    for (const Grille& gr : grilles)
        cases.push_back("return material(11.0, vec3(" + literal(gr.x) + ", " + literal(gr.y) + ", " + literal(gr.z) +
                        "));");

    std::vector<Vec4> v = ShaderHarness::instance().evaluate(cases);

    for (size_t i = 0; i < ground_points.size(); ++i) {
        const Vec4& n = v[3 * i];
        const double coarse = n.x, fine = n.y, patch = n.z <= 0.0f ? 1.0 : 0.0;
        const double track[3] = {0.2 + 0.1 * coarse - 0.35 * fine + 0.3 * patch,
                                 0.1 + 0.1 * coarse - 0.35 * fine + 0.3 * patch, 0.05 - 0.25 * fine + 0.3 * patch};
        const double grass[3] = {0.02 + 0.05 * coarse + 0.25 * fine, 0.11 + 0.1 * coarse + 0.5 * fine,
                                 0.015 + 0.25 * fine};
        const double off = std::fabs(ground_points[i][0] - 0.3);
        const double blend = off <= 0.9 ? 0.0 : off >= 1.0 ? 1.0 : 0.5;  // S(0.5) = 0.5 at 0.95
        for (int c = 0; c < 3; ++c) {
            EXPECT_NEAR(v[3 * i + 1][c], track[c] + (grass[c] - track[c]) * blend, 1e-3)
                << "ground point " << i << " channel " << c;
            EXPECT_EQ(v[3 * i + 2][c], v[3 * i + 1][c]) << "ids 0 and 1 share the ground row";
        }
        EXPECT_NEAR(v[3 * i + 1].w, 0.01, 1e-7);
        EXPECT_NEAR(v[3 * i + 2].w, 0.01, 1e-7);
    }
    for (size_t i = 0; i < fixed.size(); ++i) {
        const Vec4& m = v[ground + i];
        const double want[4] = {fixed[i].r, fixed[i].g, fixed[i].b, fixed[i].k};
        for (int c = 0; c < 4; ++c) EXPECT_NEAR(m[c], want[c], 1e-5) << "id " << fixed[i].id << " component " << c;
    }
    for (size_t i = 0; i < grilles.size(); ++i) {
        const Vec4& m = v[grille + i];
        for (int c = 0; c < 3; ++c)
            EXPECT_NEAR(m[c], grilles[i].albedo, 1e-4)
                << "grille at (" << grilles[i].x << ", " << grilles[i].y << ") " << show(m);
        EXPECT_NEAR(m.w, 0.9, 1e-7);
    }
}

// ---------------------------------------------------------------------------------------------
// Sampling, camera and haze
// ---------------------------------------------------------------------------------------------

TEST(ShaderSampling, CellTimeAndCamera)
{
    const std::vector<int> samples = {0, 1, 3, 4, 5, 15, 16, 255};
    const int cells[8][2] = {{0, 0}, {0, 1}, {0, 3}, {1, 0}, {1, 1}, {3, 3}, {0, 0}, {3, 3}};
    std::vector<std::string> cases;
    for (int i : samples)
        cases.push_back("setupFragment(vec2(960.5, 540.5)); return vec4(sampleCell(" + std::to_string(i) +
                        ".0), sampleCoord(" + std::to_string(i) + ".0));");
    cases.push_back("setupFragment(vec2(100.5, 300.5)); return vec4(sampleCoord(5.0), 0.0, 0.0);");
    cases.push_back("return vec4(sampleTime(0.0, 0.0), sampleTime(255.0, 0.0), "
                    "sampleTime(0.0, 0.5), sampleTime(255.0, 0.999));");
    cases.push_back("setupFragment(vec2(731.5, 402.5)); float a = pixelHash(); "
                    "return vec4(a, hash1(731.5 + hash1(402.5)), hash1(402.5 + hash1(731.5)), 0.0);");
    for (const char* z : {"-30.0", "-30.05"}) {
        const std::string basis = "vec3 target = vec3(0.05, 0.05, " + std::string(z) +
                                  "); mat3 b = cameraBasis(target + vec3(-0.1, 0.11, -0.71), target); ";
        for (int col = 0; col < 3; ++col) cases.push_back(basis + "return vec4(b[" + std::to_string(col) + "], 0.0);");
    }
    std::vector<Vec4> v = ShaderHarness::instance().evaluate(cases);

    // The sample sits at the pixel centre plus (gx / 4 - 0.5, gy / 4 - 0.5): at (960, 540) for
    // cell (0, 0), the frame centre, so cc = (2 * offset) / 1080 from there.
    for (size_t k = 0; k < samples.size(); ++k) {
        EXPECT_EQ(v[k].x, float(cells[k][0])) << "sample " << samples[k];
        EXPECT_EQ(v[k].y, float(cells[k][1])) << "sample " << samples[k];
        EXPECT_NEAR(v[k].z, 2.0 * (cells[k][0] / 4.0) / 1080.0, 1e-7) << "sample " << samples[k];
        EXPECT_NEAR(v[k].w, 2.0 * (cells[k][1] / 4.0) / 1080.0, 1e-7) << "sample " << samples[k];
    }
    EXPECT_EQ(v[0].z, 0.0f);
    EXPECT_EQ(v[0].w, 0.0f);
    const Vec4& corner = v[samples.size()];
    EXPECT_NEAR(corner.x, (2.0 * 100.25 - 1920.0) / 1080.0, 1e-6);
    EXPECT_NEAR(corner.y, (2.0 * 300.25 - 1080.0) / 1080.0, 1e-6);

    const Vec4& t = v[samples.size() + 1];
    EXPECT_EQ(t.x, 1.5f);
    EXPECT_NEAR(t.y, 1.500255, 2e-7);
    EXPECT_NEAR(t.z, 1.50125, 2e-7);
    EXPECT_NEAR(t.w, 1.5 + 0.000255 + 0.0025 * 0.999, 2e-7);

    const Vec4& h = v[samples.size() + 2];
    EXPECT_FLOAT_EQ(h.x, h.y);
    EXPECT_NE(h.x, h.z);

    const double want[3][3] = {{-0.98717, 0.05930, 0.14823},   // right
                               {0.08052, 0.98666, 0.14152},    // up
                               {0.13786, -0.15164, 0.97878}};  // forward
    for (int set = 0; set < 2; ++set)
        for (int col = 0; col < 3; ++col)
            for (int c = 0; c < 3; ++c)
                EXPECT_NEAR(v[samples.size() + 3 + 3 * set + col][c], want[col][c], 5e-5)
                    << "set " << set << " column " << col << " component " << c;
}

TEST(ShaderSampling, HazeFactorsAndCompositing)
{
    // hazeFactors at many pixels with all four accumulators set to one value. The pixel of case k
    // is spread over the frame; the four modes are the accumulator values 0, -0.3, 1 and 1e9.
    const int pixels = 400;
    const std::string place = "int k = caseIndex % 400; "
                              "setupFragment(vec2(float((k * 397) % 1920) + 0.5, float((k * 211) % 1080) + 0.5)); ";
    std::vector<Vec4> f = ShaderHarness::instance().evaluate_indexed(
        place + "float values[4] = float[4](0.0, -0.3, 1.0, 1e9); float a = values[caseIndex / 400]; "
                "hazeNose = a; hazeCockpit = a; hazeTail = a; hazeTrail = a; "
                "return hazeFactors(pixelHash());",
        4 * pixels);
    // The noise terms of the same pixels, for the factors at falloff 1, from hazeNoise; and the same
    // terms from plain fbm calls, which agree up to the last bits of the noise input.
    std::vector<Vec4> n = ShaderHarness::instance().evaluate_indexed(
        place + "float tail; vec4 h = hazeNoise(tail); return vec4(1.2 * h.x + 0.2 * h.y + 0.5 * h.z, h.w, tail, h.y);",
        pixels);
    std::vector<Vec4> plain = ShaderHarness::instance().evaluate_indexed(
        place + "return vec4(1.2 * fbm(0.01 * fragCoord) + 0.2 * fbm(0.1 * fragCoord) + "
                "0.5 * fbm(2.0 * fragCoord), fbm(0.05 * fragCoord), "
                "fbm(0.01 * fragCoord - vec3(0.1)), fbm(0.1 * fragCoord));",
        pixels);
    std::vector<Vec4> ph = ShaderHarness::instance().evaluate_indexed(place + "return vec4(pixelHash());", pixels);

    auto sat = [](double x) { return std::min(1.0, std::max(0.0, x)); };
    auto s = [&](double x) {
        x = sat(x);
        return x * x * (3.0 - 2.0 * x);
    };
    float lo[4] = {1, 1, 1, 1}, hi[4] = {0, 0, 0, 0};
    for (int k = 0; k < pixels; ++k) {
        for (int c = 0; c < 4; ++c) EXPECT_NEAR(n[k][c], plain[k][c], 4e-3) << "pixel " << k << " noise " << c;
        const Vec4& one = f[k];  // falloff 1 before modulation
        const double want[4] = {sat(0.2 + 1.3 * (0.8 + 0.2 * ph[k].x) * n[k].x), sat(0.2 + s(n[k].y + 0.5)),
                                sat(0.5 + 0.5 * n[k].z), sat(0.2 + 0.3 * n[k].w)};
        for (int c = 0; c < 4; ++c) {
            EXPECT_NEAR(one[c], want[c], 1e-5) << "pixel " << k << " factor " << c;
            EXPECT_EQ(f[pixels + k][c], one[c]) << "a negative distance clamps to falloff 1";
            EXPECT_EQ(f[3 * pixels + k][c], 0.0f) << "no haze far away";
            lo[c] = std::min(lo[c], one[c]);
            hi[c] = std::max(hi[c], one[c]);
        }
        EXPECT_LE(one.w, 0.4625f);
        EXPECT_LE(one.z, 0.9375f);
        EXPECT_GE(one.y, 0.2f);
        // at distance 1: exp(-15) for nose, cockpit and trail, exp(-5) for the tail
        const Vec4& far = f[2 * pixels + k];
        EXPECT_LE(far.x, 3.06e-7 * 2.37);
        EXPECT_LE(far.y, 3.06e-7 * 1.2);
        EXPECT_LE(far.w, 3.06e-7 * 0.4625);
        EXPECT_NEAR(far.z, std::exp(-5.0) * one.z, 1e-7);
    }
    // The modulation spreads the factors: the noise is not constant over the frame.
    for (int c = 0; c < 4; ++c) EXPECT_GT(hi[c] - lo[c], 0.05f) << "factor " << c;

    // Compositing order: trail, tail, nose, then cockpit (grey turning toward (0.3, 0.25, 0.25)).
    std::vector<Vec4> c = ShaderHarness::instance().evaluate({
        "return vec4(applyHaze(vec3(1.0, 0.0, 0.0), vec4(0.5)), 0.0);",
        "return vec4(applyHaze(vec3(1.0, 0.0, 0.0), vec4(0.0, 0.0, 1.0, 1.0)), 0.0);",
        "return vec4(applyHaze(vec3(1.0, 0.0, 0.0), vec4(0.0, 1.0, 0.0, 0.0)), 0.0);",
        "return vec4(applyHaze(vec3(0.7, 0.4, 2.0), vec4(0.0)), 0.0);",
    });
    // (1,0,0) -> trail (0.8,0.3,0.3) -> tail (0.5,0.25,0.25) -> nose (0.4,0.25,0.25)
    // -> cockpit toward mix((0.5)^3, (0.3,0.25,0.25), 0.5) = (0.4,0.375,0.375): (0.4,0.3125,0.3125)
    const double want[4][3] = {{0.4, 0.3125, 0.3125}, {0.2, 0.2, 0.2}, {0.3, 0.25, 0.25}, {0.7, 0.4, 2.0}};
    for (int i = 0; i < 4; ++i)
        for (int k = 0; k < 3; ++k) EXPECT_NEAR(c[i][k], want[i][k], 1e-6) << i << "," << k;
}

// ---------------------------------------------------------------------------------------------
// A few pixels of pass 0
// ---------------------------------------------------------------------------------------------

struct V3 {
    double x, y, z;
};
V3 operator-(V3 a, V3 b)
{
    return {a.x - b.x, a.y - b.y, a.z - b.z};
}
double dot(V3 a, V3 b)
{
    return a.x * b.x + a.y * b.y + a.z * b.z;
}
V3 cross(V3 a, V3 b)
{
    return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}
V3 unit(V3 a)
{
    const double l = std::sqrt(dot(a, a));
    return {a.x / l, a.y / l, a.z / l};
}

// The pinhole camera in car space: target (0.05, 0.05, 0), eye 0.71 ahead of it, focal value 3.
struct Camera {
    V3 eye{-0.05, 0.16, -0.71};
    V3 forward = unit(V3{0.05, 0.05, 0.0} - eye);
    V3 right = unit(cross(forward, V3{std::sin(0.06), std::cos(0.06), 0.0}));
    V3 up = cross(right, forward);

    Pixel project(V3 p) const
    {
        const V3 v = p - eye;
        const double z = dot(v, forward);
        return {int(std::floor(960.0 + 540.0 * 3.0 * dot(v, right) / z)),
                int(std::floor(540.0 + 540.0 * 3.0 * dot(v, up) / z))};
    }
    V3 ray(Pixel px) const
    {
        const double cx = (2.0 * (px.x + 0.5) - 1920.0) / 1080.0;
        const double cy = (2.0 * (px.y + 0.5) - 1080.0) / 1080.0;
        const double l = std::sqrt(cx * cx + cy * cy + 9.0);
        return {(cx * right.x + cy * up.x + 3.0 * forward.x) / l, (cx * right.y + cy * up.y + 3.0 * forward.y) / l,
                (cx * right.z + cy * up.z + 3.0 * forward.z) / l};
    }
};

TEST(ShaderRender, PassZeroShowsLeadCarSkyAndRoad)
{
    const Camera cam;
    // The lead car sits at (-0.03, 0, 0); its red nose band runs between hull z -0.35 and -0.27
    // on top of the nose (hull top about 0.11 up there). Points just inside its upper surface:
    const std::vector<Pixel> nose = {cam.project({-0.05, 0.108, -0.3}), cam.project({-0.03, 0.11, -0.3})};
    // Sky: the top of the visible band, right of centre, clear of the shrubs and the glow.
    const std::vector<Pixel> sky = {{1450, 930}, {1500, 930}};
    // Road: the bottom of the band, left of centre, where the rays pass in front of and under the
    // lead car's nose down to the road.
    const std::vector<Pixel> road = {{900, 150}, {900, 175}, {1000, 150}, {1000, 175}};

    for (const Pixel& p : sky) EXPECT_GT(cam.ray(p).y, 0.05) << "sky rays climb";
    for (const Pixel& p : road) {
        const V3 d = cam.ray(p);
        ASSERT_LT(d.y, 0.0);
        const double t = -cam.eye.y / d.y;
        EXPECT_LT(t, 0.5) << "near road";
        EXPECT_LT(std::fabs(cam.eye.x + t * d.x - 0.3), 0.9) << "road point on the track strip";
    }
    for (const Pixel& p : nose) {
        EXPECT_NEAR(p.x, 1150, 60);
        EXPECT_NEAR(p.y, 575, 20);
    }

    std::vector<Pixel> pixels = nose;
    pixels.insert(pixels.end(), sky.begin(), sky.end());
    pixels.insert(pixels.end(), road.begin(), road.end());
    std::vector<Vec4> sum(pixels.size());
    for (int sample : {0, 5, 10, 15}) {  // cells (0,0), (1,1), (2,2), (3,3)
        std::vector<Vec4> out = ShaderHarness::instance().run_pass(PassInfo{sample, 0}, pixels);
        for (size_t i = 0; i < out.size(); ++i) {
            sum[i].x += out[i].x / 4;
            sum[i].y += out[i].y / 4;
            sum[i].z += out[i].z / 4;
        }
    }
    auto average = [&](size_t from, size_t count) {
        Vec4 a;
        for (size_t i = from; i < from + count; ++i) {
            a.x += sum[i].x / count;
            a.y += sum[i].y / count;
            a.z += sum[i].z / count;
        }
        return a;
    };
    const Vec4 red = average(0, nose.size());
    const Vec4 blue = average(nose.size(), sky.size());
    const Vec4 brown = average(nose.size() + sky.size(), road.size());

    EXPECT_GT(red.x, 0.4f) << show(red);
    EXPECT_GT(red.x, 1.3f * std::max(red.y, red.z)) << "red paint: " << show(red);
    EXPECT_GT(red.x - red.y, 0.25f) << show(red);

    EXPECT_GT(std::min({blue.x, blue.y, blue.z}), 0.6f) << "bright sky: " << show(blue);
    EXPECT_GT(blue.z, blue.x) << "cool sky: " << show(blue);
    EXPECT_GT(blue.y, blue.x) << "cool sky: " << show(blue);

    EXPECT_LT(std::max({brown.x, brown.y, brown.z}), 0.3f) << "dark road: " << show(brown);
    EXPECT_GT(brown.x, brown.y + 0.02f) << "brown road: " << show(brown);
    EXPECT_GT(brown.x, brown.z + 0.02f) << "brown road: " << show(brown);
}

TEST(ShaderRender, GroupVoteChangesNothing)
{
    // The marches ask the SIMD group whether any lane needs the cars (GL_ARB_shader_group_vote);
    // a driver without the extension has each lane ask for itself. Pass 0 of the shader as it is
    // and with that fallback forced, over a block across the lead car's nose, its shadow and the
    // road: the same pixels, but for float rounding (the two programs compile differently, a few
    // millionths); a lane that marched differently would differ by far more.
    const std::string& source = ShaderHarness::instance().shader_source();
    std::string fallback = source;
    const std::string extension = "#extension GL_ARB_shader_group_vote : enable\n";
    const std::string test = "#ifndef GL_ARB_shader_group_vote\n";
    ASSERT_NE(fallback.find(extension), std::string::npos);
    ASSERT_NE(fallback.find(test), std::string::npos);
    fallback.replace(fallback.find(extension), extension.size(), "\n");
    fallback.replace(fallback.find(test), test.size(), "#if 1\n");

    const Pixel origin{1120, 540};
    const int width = 48, height = 24;
    std::vector<Vec4> real = ShaderHarness::instance().run_pass_rect(PassInfo{3, 0}, origin, width, height);
    std::vector<Vec4> forced =
        ShaderHarness::instance().run_variant_pass_rect(fallback, PassInfo{3, 0}, origin, width, height);
    ASSERT_EQ(real.size(), forced.size());
    float largest = 0.0f, darkest = 1.0f, brightest = 0.0f;
    for (size_t i = 0; i < real.size(); ++i) {
        for (int c = 0; c < 3; ++c) largest = std::max(largest, std::fabs(real[i][c] - forced[i][c]));
        darkest = std::min(darkest, real[i].x);
        brightest = std::max(brightest, real[i].x);
    }
    EXPECT_LT(largest, 1e-5f) << "the largest difference without the group vote";
    EXPECT_GT(brightest - darkest, 0.1f) << "the block shows more than one surface";
}

}  // namespace
