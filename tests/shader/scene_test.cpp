// The scene fields: the race car (mapCar), the grille badge (badgeShape), the track (mapScene)
// with its haze volumes, and the specks (mapSpecks), evaluated on the GPU at chosen points.
//
// Points are given in the car-local frame of mapCar unless said otherwise. In that frame the body
// frame is (x, y - 0.063, z), the wheels sit at |z| = 0.21 around axles at y = 0.063, and a pair
// (u, w) "rotated by a" becomes (u cos a + w sin a, -u sin a + w cos a).
//
// Points said to lie on the hull surface were located beforehand by solving hull = 0 along a
// line (the hull is a blend of ellipsoids, not solvable by hand); what the tests check there
// follows from the shell offsets and cuts, which are worked out in the comments.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "harness.h"

namespace {

using shadertest::const_array;
using shadertest::literal;
using shadertest::ShaderHarness;
using shadertest::vec3_of;
using shadertest::Vec4;
using shadertest::vec4_of;

// Independent forms of the few formulas that expected values are built from.
double ellipsoid(double x, double y, double z, double rx, double ry, double rz)
{
    double k0 = std::sqrt(x * x / (rx * rx) + y * y / (ry * ry) + z * z / (rz * rz));
    double k1 = std::sqrt(x * x / std::pow(rx, 4) + y * y / std::pow(ry, 4) + z * z / std::pow(rz, 4));
    return k0 * (k0 - 1.0) / k1;
}

double smooth01(double t)
{
    t = std::min(std::max(t, 0.0), 1.0);
    return t * t * (3.0 - 2.0 * t);
}

// ---------------------------------------------------------------------------------------------
// Race car
// ---------------------------------------------------------------------------------------------

// One mapCar call. best is (best_distance, best_id); with best_from_bound the distance is the car's
// bound at the point plus best_distance (the bound is the rounded box spanning x +-0.15, y +-0.19
// and z -0.39 .. 0.59, as evaluated by sdBox in the case itself so that "equal" is exact).
struct CarCase {
    const char* what;
    double x, y, z;
    double best_distance, best_id;
    bool best_from_bound;
    double car_index;
    double expected_distance, expected_id;  // expected_id < 0: the result must be `best` itself
    double tolerance;
};

constexpr double BODY_PAINT = 21.0, NOSE_PAINT = 22.0;  // unusual ids, to see the parameters travel
constexpr double RETURNS_BEST = -1.0;

// Per case: (result distance, result id, best distance handed in, bound).
std::vector<Vec4> evaluate_car(const std::vector<CarCase>& cases, double time)
{
    std::vector<std::string> points, bests;
    for (const CarCase& c : cases) {
        points.push_back(vec4_of(c.x, c.y, c.z, c.car_index));
        bests.push_back(vec3_of(c.best_distance, c.best_id, c.best_from_bound ? 1.0 : 0.0));
    }
    const std::string decls = const_array("vec4", "kPoint", points) + const_array("vec3", "kBest", bests);
    const std::string body = "time = " + literal(time) +
                             ";\n"
                             "vec4 e = kPoint[caseIndex];\n"
                             "vec3 b = kBest[caseIndex];\n"
                             "float bound = sdBox(e.xyz - vec3(0.0, 0.0, 0.1), vec3(0.05, 0.09, 0.39)) - 0.1;\n"
                             "vec2 best = vec2(b.z > 0.5 ? bound + b.x : b.x, b.y);\n"
                             "vec2 r = mapCar(e.xyz, best, " +
                             literal(BODY_PAINT) + ", " + literal(NOSE_PAINT) +
                             ", e.w);\n"
                             "return vec4(r, best.x, bound);\n";
    return ShaderHarness::instance().evaluate_indexed(body, int(cases.size()), decls);
}

void check_car(const std::vector<CarCase>& cases, double time = 0.0)
{
    std::vector<Vec4> v = evaluate_car(cases, time);
    for (size_t i = 0; i < cases.size(); ++i) {
        const CarCase& c = cases[i];
        SCOPED_TRACE(std::string(c.what) + ", car index " + literal(c.car_index));
        if (c.expected_id == RETURNS_BEST) {
            EXPECT_EQ(v[i].x, v[i].z) << "distance of best, bit for bit";
            EXPECT_EQ(v[i].y, float(c.best_id));
        } else {
            EXPECT_NEAR(v[i].x, c.expected_distance, c.tolerance);
            EXPECT_EQ(v[i].y, float(c.expected_id));
        }
    }
}

// Top of the helmet: the sphere (radius 0.032, grown by 0.002) is centred at head-frame (0, 0.17, 0),
// the head frame being body (x - 0.03, y, z) with (z, y) rotated by -0.9; back in the body frame
// its centre is (0.03, 0.17 cos 0.9, 0.17 sin 0.9), and its highest point lies 0.034 above it.
const double CROWN_Y = 0.063 + 0.17 * std::cos(0.9) + 0.034;  // 0.202675
const double CROWN_Z = 0.17 * std::sin(0.9);                  // 0.133161

// A point on the hull surface at the left side of the nose tip band (see MaterialIdsAtChosenPoints).
constexpr double NOSE_TIP_X = -0.033148, NOSE_TIP_Y = 0.083, NOSE_TIP_Z = -0.377497;

TEST(SceneCar, BoundEarlyOutIsStrictAndReturnsBestItself)
{
    check_car({
        // (0.25, 0, 0.1) lies 0.2 beside the box core, so the bound is 0.1 (checked below). The
        // nearest piece is the right rear tyre: wheel frame (z - 0.21, x - 0.125, y - 0.063) =
        // (-0.11, 0.125, -0.063), ring distance hypot(0.11, 0.063) - 0.056 = 0.070766, then the
        // squircle tube: (0.070766^4 + 0.125^4)^(1/4) - 0.016 = 0.112093. Tread and disc lie farther.
        {"best equal to the bound: the car's own pair", 0.25, 0.0, 0.1, 0.0, 42.0, true, 1.0, 0.112093, 2.0, 2e-6},
        {"best just below the bound: best itself", 0.25, 0.0, 0.1, -1e-6, 42.0, true, 1.0, 0.0, RETURNS_BEST, 0.0},
        // Inside the hull (body (0, 0.007, 0.02)), bound -0.12: the early-out returns best even
        // though the solid hull (grille body, id 11) is there.
        {"inside the hull, best below the bound", 0.0, 0.07, 0.02, -0.2, 42.0, false, 1.0, 0.0, RETURNS_BEST, 0.0},
        {"inside the hull, best at the bound: the grille body", 0.0, 0.07, 0.02, 0.0, 42.0, true, 1.0, -0.0419688, 11.0,
         2e-6},
        // The helmet crown pokes 0.012675 above the bound: a running best of 0.0126 hides the
        // helmet surface there, 0.0128 does not.
        {"crown, best nearer than the bound", 0.03, CROWN_Y, CROWN_Z, 0.0126, 42.0, false, 1.0, 0.0, RETURNS_BEST, 0.0},
        {"crown, best farther than the bound: helmet", 0.03, CROWN_Y, CROWN_Z, 0.0128, 42.0, false, 1.0, 0.0,
         BODY_PAINT, 1e-5},
    });

    // The bound values themselves, worked out from the box: 0.2 beside it, 0.02 inside its top
    // face, 0.112675 above its top face (each less the rounding 0.1).
    std::vector<Vec4> v = evaluate_car(
        {
            {"", 0.25, 0.0, 0.1, 0.0, 0.0, true, 1.0, 0, 0, 0},
            {"", 0.0, 0.07, 0.02, 0.0, 0.0, true, 1.0, 0, 0, 0},
            {"", 0.03, CROWN_Y, CROWN_Z, 0.0, 0.0, true, 1.0, 0, 0, 0},
        },
        0.0);
    EXPECT_NEAR(v[0].w, 0.1, 1e-6);
    EXPECT_NEAR(v[1].w, -0.12, 1e-6);
    EXPECT_NEAR(v[2].w, 0.012675, 2e-6);
}

TEST(SceneCar, MaterialIdsAtChosenPoints)
{
    const double none = 1e9;
    check_car({
        // Outside the right rear tyre's outer wall, along the axle: wheel frame (0.056, 0.018, 0)
        // is on the ring, 0.018 out along the axle, so the squircle tube gives 0.018 - 0.016. The tread
        // is limited to |axle| < 0.011 (0.007 away).
        {"tyre wall", 0.143, 0.063, 0.266, none, 0.0, false, 1.0, 0.002, 2.0, 1e-6},
        // On the tyre's mid-plane at radius 0.0728 (wheel frame (0.0728, 0, 0), angle 0): the
        // ridge ring (radius 0.072, tube 0.001) gives 0.5 (0.0008 - 0.001) = -0.0001; the tyre
        // tube is 0.0008 away.
        {"tread ridge", 0.125, 0.063, 0.2828, none, 0.0, false, 1.0, -0.0001, 6.0, 1e-6},
        // Left front wheel, wheel frame (0.02, -0.004, 0): 0.001 outboard of the disc's outer
        // face (the disc spans -0.025 .. -0.005 along the axle, radius 0.04). The nearest arm is
        // 0.008 away, the tyre 0.02.
        {"wheel disc face", -0.121, 0.063, -0.23, none, 0.0, false, 1.0, 0.001, 3.0, 1e-6},
        // 0.001 above the top of the helmet sphere.
        {"helmet crown", 0.03, CROWN_Y + 0.001, CROWN_Z, none, 0.0, false, 1.0, 0.001, BODY_PAINT, 2e-6},
        // On the face ellipsoid's x semi-axis, 0.001 outside it: the turned head point (head frame
        // with (z, y) rotated by a further 0.6) is (0.024, 0.13, 0.092), where the ellipsoid
        // estimate is exact, so the face distance is 0.001 and the goggles band (face - 0.004,
        // 0.12 < y < 0.14, z > 0.063) is at -0.003. The helmet's open-face cut gives -0.00124
        // there. Face = min(face, goggles) ties with the goggles, and the goggles, united later,
        // win.
        {"goggles band", 0.054, 0.1600059, 0.1263086, none, 0.0, false, 1.0, -0.003, 9.0, 2e-6},
        // Below the goggles band, in front of the face: turned head point (0, 0.11, 0.0597), off
        // the ellipsoid's axes, where the face estimate is 0.0005 (located numerically); the band
        // is 0.01 away (cut at y = 0.12), the hull 0.012, the helmet 0.032.
        {"face", 0.03, 0.149722, 0.091876, none, 0.0, false, 1.0, 0.0005, 10.0, 2e-5},
        // On the hull surface (hull = 0) at the left side of the nose, body y = 0.02, z = -0.3775:
        // the paint shell is |hull| - 0.001 = -0.001. Band z = 0.98007 z + 0.19867 y = -0.366
        // lies in the nose tip band (-0.37 .. -0.352); the lining ends at body z = -0.36.
        {"nose tip paint", NOSE_TIP_X, NOSE_TIP_Y, NOSE_TIP_Z, none, 0.0, false, 1.0, -0.001, NOSE_PAINT, 1e-5},
        // On the hull surface in the gap between nose tip and nose band (body y = 0, band z =
        // -0.351): both paints are cut to 0.001, and the lining (|hull + 0.001| - 0.001 = 0,
        // present for body z > -0.36) shows.
        {"lining in the front gap", -0.052424, 0.063, -0.358138, none, 0.0, false, 1.0, 0.0, 3.0, 1e-5},
        // On the hull surface at the widest point, left side, body z = 0: main paint.
        {"main paint", -0.09006, 0.063, 0.0, none, 0.0, false, 1.0, -0.001, BODY_PAINT, 1e-5},
    });
}

TEST(SceneCar, RaceNumberOnLeadCarOnly)
{
    // Points on the hull surface (hull = 0) near the number frame's origin (body (0.03, 0.04,
    // -0.33)), given with their number-frame coordinates n. Where the glyph reaches more than
    // 0.0013 inside, the decal is |hull| - 0.0013 = -0.0013 and lies on the paint, which is the
    // nose band here (band z about -0.31) at |hull| - 0.001 = -0.001; elsewhere the paint shows.
    // The stroke is the box |n| < (0.015, 0.02, 0.005); the flag is a box of half-size 0.005 in
    // (y, z) centred at n (0.0137, 0.0032), turned so that its own z axis points along n (y, z) =
    // (sin 0.7, cos 0.7), and only kept for n.y > 0.0115.
    struct Point {
        const char* what;
        double x, y, z;
        bool on_glyph;
    };
    const std::vector<Point> points = {
        {"stroke centre, n (0.0025, 0, 0)", 0.031340, 0.104924, -0.330732, true},
        {"stroke, 0.002 inside its upper end, n (-0.0013, 0.018, 0)", 0.016929, 0.113187, -0.322859, true},
        {"0.0015 beyond the stroke's lower end, n (0.0018, -0.0215, 0)", 0.04574, 0.091014, -0.338599, false},
        {"0.0015 beside the stroke, n (0.0025, 0, 0.0065)", 0.034495, 0.10498, -0.325049, false},
        {"flag beside the stroke, n (-0.0001, 0.0159, 0.0059)", 0.021807, 0.11281, -0.318805, true},
        {"mirror of the flag point, n (-0.0013, 0.0159, -0.0059)", 0.015497, 0.111869, -0.328797, false},
    };
    std::vector<CarCase> cases;
    for (const Point& p : points)
        for (double car_index : {1.0, 2.0, 3.0, 1.5}) {
            const bool number = p.on_glyph && car_index < 1.5;
            cases.push_back({p.what, p.x, p.y, p.z, 1e9, 0.0, false, car_index, number ? -0.0013 : -0.001,
                             number ? 7.0 : BODY_PAINT, 1e-5});
        }
    check_car(cases);
}

TEST(SceneCar, BadgeShape)
{
    struct Case {
        double x, y, z;
        double emblem, panel;
    };
    const std::vector<Case> cases = {
        // centre of the vertical bar: |x| - 0.12; the panel is 0.55 away in folded height
        {0.0, 0.5, 0.0, -0.12, -0.55},
        // centre of the upper square of stroke 3 (half-size 0.3); panel 0.295 below its edge
        {-0.92, 0.755, 0.0, -0.3, -0.295},
        {-0.92, -0.755, 0.0, -0.3, -0.295},
        // x = 1.6 at |y| = 0.56: inside the lower bar (centre x = 0.62 + 0.67 sin 1 = 1.1838,
        // half-size (0.7, 0.1)), 0.28 beyond the end of the upper bar (centre 0.62)
        {1.6, -0.56, 0.0, -0.1, -0.2},
        {1.6, 0.56, 0.0, 0.28, -0.2},
        // on the line of stroke 4 (x = -1.2, half-width 0.04)
        {-1.2, 0.2, 0.0, -0.04, -0.45},
        // outside the panel (|x| < 1.8, |y| < 1.05), on the unbounded horizontal stroke
        {2.0, 0.0, 0.0, -0.04, 0.2},
        {0.0, 1.2, 0.0, -0.12, 0.15},
        // the third component is not read
        {0.0, 0.5, 7.0, -0.12, -0.55},
    };
    std::vector<std::string> points;
    for (const Case& c : cases) points.push_back(vec3_of(c.x, c.y, c.z));
    std::vector<Vec4> v =
        ShaderHarness::instance().evaluate_indexed("return vec4(badgeShape(kPoint[caseIndex]), 0.0, 0.0);",
                                                   int(cases.size()), const_array("vec3", "kPoint", points));
    for (size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE("q = (" + literal(cases[i].x) + ", " + literal(cases[i].y) + ", " + literal(cases[i].z) + ")");
        EXPECT_NEAR(v[i].x, cases[i].emblem, 2e-5);
        EXPECT_NEAR(v[i].y, cases[i].panel, 2e-6);
    }
}

// ---------------------------------------------------------------------------------------------
// Track
// ---------------------------------------------------------------------------------------------

// mapScene at world points; per case (distance, id, ground noise 0.01 (fbm(2w) + fbm(33w)),
// shrub noise fbm(5u) with u = w - (0.3, 0.2, 0)).
struct ScenePoint {
    double x, y, z, time;
};

std::vector<Vec4> evaluate_scene(const std::vector<ScenePoint>& points)
{
    std::vector<std::string> items;
    for (const ScenePoint& p : points) items.push_back(vec4_of(p.x, p.y, p.z, p.time));
    return ShaderHarness::instance().evaluate_indexed(
        "vec4 e = kPoint[caseIndex];\n"
        "time = e.w;\n"
        "vec2 r = mapScene(e.xyz);\n"
        "return vec4(r, 0.01 * fbm(2.0 * e.xyz) + 0.01 * fbm(33.0 * e.xyz),\n"
        "            fbm(5.0 * (e.xyz - vec3(0.3, 0.2, 0.0))));\n",
        int(points.size()), const_array("vec4", "kPoint", items));
}

TEST(SceneTrack, GroundBankTerm)
{
    // Deep below the ground (y = -1) the ground is the nearest piece by far (shrubs are > 0.3
    // away, the cars skip themselves), so distance - y - noise is the bank term
    // -0.2 S((|x| - 1.1) / 1.4): 0 up to |x| = 1.1, S(0.25) = 0.15625 at 1.45, half at 1.8,
    // full from 2.5.
    struct Case {
        double x, bank;
    };
    const std::vector<Case> cases = {{0.5, 0.0},   {1.1, 0.0},  {-1.1, 0.0},  {1.45, -0.03125}, {1.8, -0.1},
                                     {-1.8, -0.1}, {2.5, -0.2}, {-2.5, -0.2}, {3.0, -0.2}};
    std::vector<ScenePoint> points;
    for (const Case& c : cases) points.push_back({c.x, -1.0, 3.7, 1.5});
    std::vector<Vec4> v = evaluate_scene(points);
    for (size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE("x = " + literal(cases[i].x));
        EXPECT_NEAR(v[i].x - (-1.0) - v[i].z, cases[i].bank, 1e-5);
        EXPECT_EQ(v[i].y, 0.0f);
    }
}

TEST(SceneTrack, ShrubSizeFactor)
{
    // Expected distance: the minimum of the ground, the plain inner and outer shrub ellipsoids
    // (size (0.1, 0.5, 0.3) around (|x - 0.3| - 1.5, y - 0.2, z mod 1 about 0), outer 0.5 further
    // out) and the inner shrub less 0.1 fbm(5u), with the size factor worked out by hand:
    // 0.5 + hash1(floor(z + x - 0.3)), hash1(0) = 0 and hash1(1) = hash1(-1) = 0.41127.
    // Points above the shrubs (y = 0.5, 0.6), where the shrubs are nearer than the ground.
    struct Case {
        const char* what;
        double x, y, z, size;
    };
    const double big = 0.5 + 0.41127;
    const std::vector<Case> cases = {
        // inner row at x = 1.8 (x - 0.3 = 1.5): index 0 for -1.5 <= z < -0.5
        {"inner, z = -1.49", 1.8, 0.6, -1.49, 0.5},
        {"inner, z = -1.1", 1.8, 0.6, -1.1, 0.5},
        {"inner, z = -0.51", 1.8, 0.6, -0.51, 0.5},
        {"inner, z = -1.51", 1.8, 0.6, -1.51, big},
        {"inner, z = -0.49", 1.8, 0.6, -0.49, big},
        // mirrored inner row at x = -1.2: the index uses the unmirrored x - 0.3 = -1.5
        {"mirrored inner, z = 1.9", -1.2, 0.6, 1.9, 0.5},
        // outer row at x = 2.3 (x - 0.3 = 2): the index changes at z = -1, mid-shrub
        {"outer, z = -1.01", 2.3, 0.5, -1.01, 0.5},
        {"outer, z = -0.99", 2.3, 0.5, -0.99, big},
    };
    std::vector<ScenePoint> points;
    for (const Case& c : cases) points.push_back({c.x, c.y, c.z, 1.5});
    std::vector<Vec4> v = evaluate_scene(points);
    for (size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.what);
        const double sx = std::abs(c.x - 0.3) - 1.5, sy = c.y - 0.2;
        const double sz = std::fmod(c.z + 0.5 + 10.0, 1.0) - 0.5;
        const double rx = 0.1 * c.size, ry = 0.5 * c.size, rz = 0.3 * c.size;
        const double inner = ellipsoid(sx, sy, sz, rx, ry, rz);
        const double outer = ellipsoid(sx - 0.5, sy, sz, rx, ry, rz);
        const double rough = inner - 0.1 * v[i].w;
        const double ground = c.y + v[i].z - 0.2 * smooth01((std::abs(c.x) - 1.1) / 1.4);
        const double shrubs = std::min({inner, outer, rough});
        ASSERT_LT(shrubs, ground) << "the point must show the shrubs";
        EXPECT_NEAR(v[i].x, shrubs, 2e-5);
        EXPECT_EQ(v[i].y, 0.0f);
    }
    // The two sides of the outer shrub differ clearly (0.05 against -0.156 from the plain shrub).
    EXPECT_GT(v[6].x - v[7].x, 0.1);
}

TEST(SceneTrack, CarsPlacedWithTheirPaints)
{
    // The nose tip and main paint points of MaterialIdsAtChosenPoints, moved to each car's place
    // (car space = car-local + placement) and into the world (world = car space - (0, 0, 20 time)).
    // Car 1 at (-0.03, 0, 0) paints 4 / 5, car 2 at (-0.35, 0, 1) 3 / 8, car 3 at (1, 0, 1.6) 5 / 4.
    struct Car {
        double px, pz, body, nose;
    };
    const Car cars[3] = {{-0.03, 0.0, 4.0, 5.0}, {-0.35, 1.0, 3.0, 8.0}, {1.0, 1.6, 5.0, 4.0}};
    std::vector<ScenePoint> points;
    std::vector<double> ids;
    for (double time : {1.5, 0.0})
        for (const Car& c : cars) {
            points.push_back({NOSE_TIP_X + c.px, NOSE_TIP_Y, NOSE_TIP_Z + c.pz - 20.0 * time, time});
            ids.push_back(c.nose);
            points.push_back({-0.09006 + c.px, 0.063, 0.0 + c.pz - 20.0 * time, time});
            ids.push_back(c.body);
        }
    std::vector<Vec4> v = evaluate_scene(points);
    for (size_t i = 0; i < points.size(); ++i) {
        SCOPED_TRACE("case " + std::to_string(i));
        EXPECT_NEAR(v[i].x, -0.001, 2e-5);
        EXPECT_EQ(v[i].y, float(ids[i]));
    }
}

TEST(SceneTrack, HazeAccumulatorsLoweredByEveryCall)
{
    // Each case makes 0, 1 or 2 mapScene calls whose results are thrown away, then reads the
    // four accumulators. Points are given in car space; world = car space - (0, 0, 20 time).
    struct Case {
        const char* what;
        int calls;
        double ax, ay, az, bx, by, bz;  // car-space points of the first and second call
        double time;
    };
    const std::vector<Case> cases = {
        {"no call", 0, 0, 0, 0, 0, 0, 0, 1.5},
        {"in the cockpit", 1, 0.0, 0.1, 0.13, 0, 0, 0, 1.5},
        {"ahead of the nose", 1, -0.05, 0.08, -0.37, 0, 0, 0, 1.5},
        {"both of the above", 2, 0.0, 0.1, 0.13, -0.05, 0.08, -0.37, 1.5},
        {"above the tail", 1, 0.0, 0.35, 0.4, 0, 0, 0, 0.0},
        {"beside car 2's trail", 1, -0.2, 0.0, 2.1, 0, 0, 0, 1.5},
        {"beside car 3's trail", 1, 0.87, 0.0, 2.5, 0, 0, 0, 0.0},
        {"inside car 2's trail", 1, -0.35, 0.05, 2.1, 0, 0, 0, 1.5},
        {"inside car 3's trail", 1, 1.0, 0.0, 3.5, 0, 0, 0, 1.5},
        {"between the trails", 1, 0.3, 0.0, 2.3, 0, 0, 0, 1.5},
    };
    std::vector<std::string> first, second, info;
    for (const Case& c : cases) {
        first.push_back(vec3_of(c.ax, c.ay, c.az - 20.0 * c.time));
        second.push_back(vec3_of(c.bx, c.by, c.bz - 20.0 * c.time));
        info.push_back("vec2(" + literal(c.calls) + ", " + literal(c.time) + ")");
    }
    std::vector<Vec4> v = ShaderHarness::instance().evaluate_indexed(
        "vec2 e = kInfo[caseIndex];\n"
        "time = e.y;\n"
        "for (int k = 0; k < int(e.x); k++)\n"
        "    mapScene(k == 0 ? kFirst[caseIndex] : kSecond[caseIndex]);\n"
        "return vec4(hazeNose, hazeCockpit, hazeTail, hazeTrail);\n",
        int(cases.size()),
        const_array("vec3", "kFirst", first) + const_array("vec3", "kSecond", second) +
            const_array("vec2", "kInfo", info));

    // Expected values from the volumes: nose ellipsoid at (-0.05, 0.08, -0.4) radii (0.1, 0.03,
    // 0.06); cockpit sphere (0, 0.1, 0.1) radius 0.06; tail sphere (0, 0.2, 0.4) radius 0.1;
    // trails: ellipsoids radii (0.1, 0.15, 1.2) at (-0.35, 0, 2.1) and (1, 0, 2.5).
    auto haze = [](double x, double y, double z) {
        std::vector<double> h(4);
        h[0] = ellipsoid(x + 0.05, y - 0.08, z + 0.4, 0.1, 0.03, 0.06);
        h[1] = std::sqrt(x * x + (y - 0.1) * (y - 0.1) + (z - 0.1) * (z - 0.1)) - 0.06;
        h[2] = std::sqrt(x * x + (y - 0.2) * (y - 0.2) + (z - 0.4) * (z - 0.4)) - 0.1;
        h[3] =
            std::min(ellipsoid(x + 0.35, y, z - 2.1, 0.1, 0.15, 1.2), ellipsoid(x - 1.0, y, z - 2.5, 0.1, 0.15, 1.2));
        return h;
    };
    for (size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.what);
        std::vector<double> expected(4, 1e9);
        if (c.calls >= 1) expected = haze(c.ax, c.ay, c.az);
        if (c.calls >= 2) {
            std::vector<double> h = haze(c.bx, c.by, c.bz);
            for (int k = 0; k < 4; ++k) expected[k] = std::min(expected[k], h[k]);
        }
        for (int k = 0; k < 4; ++k) EXPECT_NEAR(v[i][k], expected[k], c.calls ? 2e-5 : 0.0) << "accumulator " << k;
    }
    // Values worked out by hand on the volumes' axes.
    EXPECT_NEAR(v[1].y, -0.03, 2e-5);  // 0.03 from the cockpit centre
    EXPECT_NEAR(v[2].x, -0.03, 2e-5);  // 0.03 ahead of the nose centre along z (radius 0.06)
    EXPECT_NEAR(v[3].x, -0.03, 2e-5);  // the second call lowered hazeNose ...
    EXPECT_NEAR(v[3].y, -0.03, 2e-5);  // ... and the first one's hazeCockpit stays
    EXPECT_NEAR(v[4].z, 0.05, 2e-5);   // 0.15 above the tail centre
    EXPECT_NEAR(v[5].w, 0.05, 2e-5);   // 0.15 beside car 2's trail axis (radius 0.1)
    EXPECT_NEAR(v[6].w, 0.03, 2e-5);   // 0.13 beside car 3's trail axis
    EXPECT_NEAR(v[7].w, -0.1, 2e-5);   // 0.05 above car 2's trail axis (radius 0.15)
    EXPECT_NEAR(v[8].w, -0.2, 2e-5);   // 1.0 behind car 3's trail centre (radius 1.2)
}

TEST(SceneTrack, SpecksLimitedInCarSpace)
{
    // mapSpecks = max(car y - 0.1, car z - 0.5, -(fbm(q) - 0.57) 0.015) with id 7, q the world
    // point with z repeated every 2 units, times 100. The noise term lies in (-0.0045, 0.0236].
    struct Case {
        const char* what;
        double x, y, z, time;  // world point
        double qx, qy, qz;     // speck point, worked out by hand
        double limit;          // the larger limit term; the expected value is max(limit, noise)
    };
    const std::vector<Case> cases = {
        {"above the layer", 0.2, 0.3, -30.0, 1.5, 20, 30, 0, 0.2},            // car (0.2, 0.3, 0)
        {"behind the lead car", 0.2, 0.05, -29.2, 1.5, 20, 5, 80, 0.3},       // car z 0.8
        {"above and behind", 0.2, 0.3, -29.0, 1.5, 20, 30, -100, 0.5},        // car z 1
        {"at the top of the layer", 0.2, 0.1, -30.5, 1.5, 20, 10, -50, 0.0},  // car y 0.1
        {"in the layer", 0.2, 0.05, -30.5, 1.525, 20, 5, -50, -1.0},          // car z 0
        {"same world point, time 0", 0.2, 0.05, -30.5, 0.0, 20, 5, -50, -1.0},
        {"in the layer, ahead", -0.7, 0.02, -4.7, 0.0, -70, 2, -70, -1.0},
    };
    std::vector<std::string> points, specks;
    for (const Case& c : cases) {
        points.push_back(vec4_of(c.x, c.y, c.z, c.time));
        specks.push_back(vec3_of(c.qx, c.qy, c.qz));
    }
    std::vector<Vec4> v = ShaderHarness::instance().evaluate_indexed(
        "vec4 e = kPoint[caseIndex];\n"
        "time = e.w;\n"
        "return vec4(mapSpecks(e.xyz), fbm(kSpeck[caseIndex]), 0.0);\n",
        int(cases.size()), const_array("vec4", "kPoint", points) + const_array("vec3", "kSpeck", specks));
    for (size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.what);
        const double noise = -(v[i].z - 0.57) * 0.015;
        EXPECT_NEAR(v[i].x, std::max(c.limit, noise), 1e-5);
        EXPECT_EQ(v[i].y, 7.0f);
    }
    // The pattern is fixed in the world: the same world point at another time gives the same value.
    EXPECT_EQ(v[4].x, v[5].x);
}

TEST(SceneTrack, NoiseLeftOutOnlyWhereItCannotDecide)
{
    // A grid of 16 x 16 x 16 world points over the road, the shrub rows, the specks' layer and the
    // cars (time 1.5: car space is the world moved 30 along z). At every point the scene and the
    // march sample, which leave out the fbm that cannot decide them, must equal the same fields
    // with every fbm computed: mapScene exactly, mapSceneBelow(w, 0.05) exactly where the full
    // scene is below 0.05 and at or above 0.05 elsewhere, marchSample exactly like the union
    // with the specks. y and z count the noise terms mapScene needs without and with the cap, so
    // the grid is checked to reach every case.
    const std::string declarations = "vec2 fullScene(vec3 w, out float speckNoise)\n"
                                     "{\n"
                                     "    PlainScene s = plainScene(w);\n"
                                     "    vec4 noise = noiseTerms(w, s.u, speckPoint(w), 15);\n"
                                     "    vec2 pair = groundAndShrubs(w, s, noise, 15);\n"
                                     "    speckNoise = noise.w;\n"
                                     "    return addCars(pair, carSpace(w), carBounds(carSpace(w)));\n"
                                     "}\n";
    const int n = 4096;
    std::vector<Vec4> v = ShaderHarness::instance().evaluate_indexed(
        "int ix = caseIndex % 16, iy = (caseIndex / 16) % 16, iz = caseIndex / 256;\n"
        "vec3 w = vec3(-2.61 + 0.347 * float(ix), -0.031 + 0.0301 * float(iy), -31.03 + 0.2503 * float(iz));\n"
        "time = 1.5;\n"
        "float speckNoise;\n"
        "vec2 full = fullScene(w, speckNoise);\n"
        "vec3 car = carSpace(w);\n"
        "float speck = max(car.z - 0.5, max(car.y - 0.1, -((speckNoise - 0.57) * 0.01 * 1.5)));\n"
        "vec2 march = opUnion(full, vec2(speck, 7.0));\n"
        "vec2 capped = mapSceneBelow(w, 0.05);\n"
        "bool cappedOk = full.x < 0.05 ? capped == full : capped.x >= 0.05;\n"
        "float ok = (mapScene(w) == full ? 1.0 : 0.0) + (marchSample(w) == march ? 2.0 : 0.0)\n"
        "         + (cappedOk ? 4.0 : 0.0);\n"
        "PlainScene s = plainScene(w);\n"
        "return vec4(ok, float(bitCount(sceneNoiseNeeded(s, 1e9, carBounds(car)))),\n"
        "            float(bitCount(sceneNoiseNeeded(s, 0.05, carBounds(car)))), full.x);\n",
        n, declarations);
    int counts[2][4] = {};
    for (int i = 0; i < n; ++i) {
        ASSERT_EQ(v[i].x, 7.0f) << "case " << i << " (bits: 1 scene, 2 march, 4 capped), full " << v[i].w;
        ++counts[0][int(v[i].y)];
        ++counts[1][int(v[i].z)];
    }
    for (int b : {0, 1, 2, 3}) {
        SCOPED_TRACE("terms needed: " + std::to_string(b));
        if (b != 1) {  // ground alone is 2 terms; rough alone is 1
            EXPECT_GT(counts[0][b], 0);
            EXPECT_GT(counts[1][b], 0);
        }
    }
    EXPECT_GT(counts[0][1], 0) << "the rough shrub alone";
}

}  // namespace
