#version 430
// whether any lane of the SIMD group has a condition: lets a group skip work none of its lanes
// needs. Without the extension each lane asks for itself, which gives the same picture.
#extension GL_ARB_shader_group_vote : enable
#ifndef GL_ARB_shader_group_vote
#define anyInvocationARB(condition) (condition)
#endif

// ---------------------------------------------------------------------------
// Interface
// ---------------------------------------------------------------------------

layout(location = 0) uniform sampler2D frameTex;   // copied frame, unit 0
layout(location = 1) uniform ivec2 passInfo;        // x: sample index, y: pass
layout(location = 2) uniform float pixelScale;      // drawn pixel size in frame pixels; 0: 1

// The pixel scale. The picture is a 1920 x 1080 frame; the host draws it on a grid of pixels of
// its choice, each pixelScale frame pixels wide and high: 8 draws a coarse picture at 1/8 of the
// resolution each way, 0.5 a poster with 2 x 2 pixels for each frame pixel, 1 the frame itself.
// Any value not above 0 means 1, so a host that never sets the uniform (its initial value is 0)
// gets the frame as always; at 1 every pass computes exactly what it did before the uniform.
//
// - The drawn grid is (1920, 1080) / pixelScale pixels (rounded up), with its origin at the
//   lower-left corner of the framebuffer: drawn pixel (x, y) is window pixel (x, y); it covers
//   the frame area [s x, s (x + 1)) x [s y, s (y + 1)), s = pixelScale. Its fragCoord is the
//   centre of that area, s (x + 0.5, y + 0.5); everything a pass derives from the pixel position
//   (centred and texture coordinates, the pixel's hash, the screen-space noise, the grain)
//   follows from there.
// - Pass 0 jitters sample i over the drawn pixel's area: the sub-pixel offsets (-0.5, -0.25, 0,
//   0.25 per axis) are in drawn pixels, s times as many frame pixels; sample i of drawn pixel
//   (x, y) lands at s (x + gx / 4, y + gy / 4).
// - The letterbox bars and the frame's edges are in frame pixels: a drawn pixel whose centre lies
//   below y = 135 or above y = 945 of the frame, or right of x = 1920, is written as
//   (0, 0, 0, 0), so the bars scale with the grid (17 drawn rows at scale 8, 270 at scale 0.5)
//   and a draw over more than the grid costs nothing beyond it.
// - Passes 1 and 2 read frameTex as the drawn grid copied from the framebuffer (texel (0, 0) is
//   drawn pixel (0, 0); the texture holds the whole grid and may be larger). Their taps stay in
//   frame pixels, so at scale 8 a tap 8 frame pixels away reads the next drawn pixel. Where the
//   grid fills the texture (scale 1, a poster in a framebuffer of its size) a read past an edge
//   wraps as the texture does; where the grid is only part of the texture, reads stay inside it.

out vec4 fragColor;

// ---------------------------------------------------------------------------
// Globals (fresh in every invocation)
// ---------------------------------------------------------------------------

float time = 0.0;

// least distance to each haze volume seen by any scene evaluation
float hazeNose = 1e9;
float hazeCockpit = 1e9;
float hazeTail = 1e9;
float hazeTrail = 1e9;

float pixelSize = 1.0;           // drawn pixel in frame pixels: pixelScale, or 1 when not above 0
vec3 fragCoord = vec3(0.0);      // drawn pixel's centre in the frame (x, y, y)
const vec2 resolution = vec2(1920.0, 1080.0);
// rows of the picture band, centred in the frame; the rows above and below it are the letterbox
// bars. The host leaves the bars out by the same band (BAND_FIRST_ROW, BAND_END_ROW in
// host/frame/frame.h: rows 135 to 944; at other pixel scales host/frame/pixel_scale.h), which
// must match this.
const float BAND_ROWS = 810.0;
const float BAND_BOTTOM = 0.5 * (resolution.y - BAND_ROWS);   // 135: frame y of the band's edges
const float BAND_TOP = BAND_BOTTOM + BAND_ROWS;                // 945
vec3 centredCoord = vec3(0.0);   // (cx, cy, cy), cy in [-1, 1]
vec3 frameUv = vec3(0.0);        // (u, v, v) texture coordinate of the pixel centre

// ---------------------------------------------------------------------------
// Material ids (the second component of a distance pair)
// ---------------------------------------------------------------------------

const float MAT_GROUND = 0.0;    // ground and shrubs
const float MAT_PLANE = 1.0;     // ground-plane fallback of the camera march, shaded as ground
const float MAT_TYRE = 2.0;      // tyres, intake scoop core
const float MAT_METAL = 3.0;     // wheel metal, nose ring and knob, grille lining, car 2's body
const float MAT_RED = 4.0;
const float MAT_YELLOW = 5.0;
const float MAT_TREAD = 6.0;
const float MAT_WHITE = 7.0;     // race number, specks
const float MAT_BLUE = 8.0;
const float MAT_GLASS = 9.0;     // windscreen, goggles
const float MAT_SKIN = 10.0;
const float MAT_GRILLE = 11.0;

// ---------------------------------------------------------------------------
// Tuning
// ---------------------------------------------------------------------------

const float CAR_SPEED = 20.0;        // the cars and the camera travel toward -z, units per second
const int MARCH_STEPS = 128;         // most steps of a camera ray
const float MARCH_FAR = 20.0;        // a camera ray ends here (or at the ground plane if nearer)
const int SHADOW_STEPS = 32;         // most steps of a shadow ray
const float FOCUS_DISTANCE = 0.45;   // thin lens: distance of the sharp plane from the eye
const float LENS_RADIUS = 0.003;     // thin lens: the spread of the eye positions

// ---------------------------------------------------------------------------
// Library
// ---------------------------------------------------------------------------

// columns (cos a, sin a) and (-sin a, cos a); used as v *= rot2(a) on a row vector
mat2 rot2(float a)
{
    float c = cos(a);
    float s = sin(a);
    return mat2(c, s, -s, c);
}

// clamped to [0, 1], per component
float sat(float x)
{
    return clamp(x, 0.0, 1.0);
}

vec2 sat(vec2 v)
{
    return clamp(v, vec2(0.0), vec2(1.0));
}

vec3 sat(vec3 v)
{
    return clamp(v, vec3(0.0), vec3(1.0));
}

// smooth ramp from 0 at x = a to 1 at x = a + width (a falling ramp for a negative width), flat
// beyond; per component for vectors
float ramp(float x, float a, float width)
{
    return smoothstep(0.0, 1.0, (x - a) / width);
}

vec3 ramp(vec3 x, float a, float width)
{
    return smoothstep(0.0, 1.0, (x - a) / width);
}

float hash1(float x)
{
    return fract(x * 17.0 * fract(x * 0.31831));
}

vec4 hash4(vec4 v)
{
    return fract(sin(v) * 43758.5);
}

// smooth value noise on the integer lattice, in [0, 1)
float valueNoise(vec3 p)
{
    vec3 i = floor(p);
    vec3 f = p - i;
    float n = dot(i, vec3(7.0, 157.0, 113.0));
    vec4 a = hash4(n + vec4(0.0, 157.0, 113.0, 270.0));
    vec4 b = hash4(n + vec4(7.0, 164.0, 120.0, 277.0));
    vec3 s = f * f * (3.0 - 2.0 * f);
    vec4 m = mix(a, b, s.x);
    float e0 = mix(m.x, m.y, s.y);
    float e1 = mix(m.z, m.w, s.y);
    return mix(e0, e1, s.z);
}

// quarter turn about (0, -0.6, 0.8) between octaves (given by columns)
const mat3 octaveRot = mat3(0.0, 0.8, 0.6,
                            -0.8, 0.36, -0.48,
                            -0.6, -0.48, 0.64);

// four octaves of value noise, in [-1, 0.875)
float fbm(vec3 p)
{
    float sum = 0.0;
    float amplitude = 0.5;
    for (int i = 0; i < 4; i++)
    {
        sum += amplitude * valueNoise(p);
        amplitude *= 0.5;
        p = 2.0 * (octaveRot * p);
    }
    return 2.0 * sum - 1.0;
}

float sdBox(vec3 p, vec3 b)
{
    vec3 q = abs(p) - b;
    return min(max(q.x, max(q.y, q.z)), 0.0) + length(max(q, 0.0));
}

float sdEllipsoid(vec3 p, vec3 r)
{
    float k0 = length(p / r);
    float k1 = length(p / (r * r));
    // at the exact centre both lengths vanish: report the smallest radius inside
    return k1 > 0.0 ? k0 * (k0 - 1.0) / k1 : -min(r.x, min(r.y, r.z));
}

// ring in the x-z plane: (ring radius, tube radius)
float sdTorus(vec3 p, vec2 t)
{
    vec2 q = vec2(length(p.xz) - t.x, p.y);
    return length(q) - t.y;
}

// same ring with a squircle tube: cross-section |qx|^4 + |qy|^4 = t.y^4 (the tube's distance in
// the L4 norm, hence the name), a square of half-width t.y with softened corners
float sdTorusL4(vec3 p, vec2 t)
{
    vec2 q = vec2(length(p.xz) - t.x, p.y);
    q = q * q;
    q = q * q;
    return pow(q.x + q.y, 0.25) - t.y;
}

// capped cylinder around the y axis: half-height h, radius r
float sdCylinder(vec3 p, float h, float r)
{
    vec2 d = vec2(length(p.xz) - r, abs(p.y) - h);
    return min(max(d.x, d.y), 0.0) + length(max(d, 0.0));
}

// quadratic smooth minimum
float smin(float a, float b, float k)
{
    float g = max(k - abs(a - b), 0.0) / k;
    return min(a, b) - g * g * k * 0.25;
}

// nearer (distance, material) pair; b wins a tie
vec2 opUnion(vec2 a, vec2 b)
{
    return a.x < b.x ? a : b;
}

// ---------------------------------------------------------------------------
// Race car
// ---------------------------------------------------------------------------

// rounded box around the whole car, in car-local coordinates
float carBound(vec3 pos)
{
    return sdBox(pos - vec3(0.0, 0.0, 0.1), vec3(0.05, 0.09, 0.39)) - 0.1;
}

// The car's parts, in the body frame (axles at y = 0, nose toward -z). Each part adds its pieces
// to the pair `res`, in a fixed order: on a tie the later piece wins.

// hull: main cigar, front and rear bulges, flattened by a slab, with the cowl and its bulbs; the
// windscreen is the cowl's skin standing above the sloped cut
float carHull(vec3 body, out float windscreen)
{
    float hull = sdEllipsoid(body, vec3(0.08, 0.035, 0.4));
    hull = smin(hull, sdEllipsoid(body - vec3(0.0, 0.02, -0.15), vec3(0.06, 0.045, 0.2)), 0.03);
    hull = smin(hull, sdEllipsoid(body - vec3(0.0, 0.03, 0.05), vec3(0.06, 0.045, 0.25)), 0.03);
    float slab = sdBox(body - vec3(0.0, 0.0, -0.1), vec3(0.08, 0.02, 0.3)) - 0.1;
    hull = mix(hull, slab, 0.1);

    // cowl, cut by a sloped plane
    vec3 slope = body;
    slope.zy *= rot2(0.8);
    float cowlShape = sdEllipsoid(body - vec3(0.0, 0.057, 0.08), vec3(0.05, 0.06, 0.12));
    float cowl = max(slope.z - 0.05, cowlShape);
    hull = smin(hull, cowl, 0.01);
    windscreen = max(slope.z - 0.08, abs(cowlShape) - 0.0005);

    // cowl bulbs and their stalks, mirrored left and right
    vec3 side = vec3(abs(body.x) - 0.07, body.y, body.z);
    float bulb = length(side - vec3(0.0, 0.07, 0.01)) - 0.013;
    float stalk = length(side - vec3(-0.01, 0.062, 0.01)) - 0.003;
    hull = min(hull, bulb);
    hull = min(hull, stalk);
    return hull;
}

// driver: helmet in the body paint with an open face, a small nose and goggles at eye level
vec2 carDriver(vec2 res, vec3 body, float bodyPaint)
{
    vec3 head = vec3(body.x - 0.03, body.y, body.z);
    head.zy *= rot2(-0.9);
    float helmet = length(head - vec3(0.0, 0.17, 0.0)) - 0.032;
    helmet = max(-head.y + 0.16, helmet);
    helmet -= 0.002;

    vec3 head2 = head;
    head2.zy *= rot2(0.6);
    float face = sdEllipsoid(head2 - vec3(0.0, 0.13, 0.092), vec3(0.023, 0.04, 0.027));
    float nose = sdEllipsoid(head2 - vec3(0.0, 0.12, 0.065), vec3(0.003, 0.01, 0.005));
    face = smin(face, nose, 0.01);
    float goggles = face - 0.004;
    goggles = max(-head2.y + 0.12, goggles);
    goggles = max(head2.y - 0.14, goggles);
    goggles = max(-head2.z + 0.063, goggles);
    face = min(face, goggles);

    res = opUnion(res, vec2(helmet, bodyPaint));
    res = opUnion(res, vec2(face, MAT_SKIN));
    res = opUnion(res, vec2(goggles, MAT_GLASS));
    return res;
}

// race number "1": a stroke with a slanted flag, as a decal on the paint of the hull
float raceNumber(vec3 body, float hull)
{
    vec3 number = body - vec3(0.03, 0.04, -0.33);
    number.xz *= rot2(-0.5);
    number.xy *= rot2(0.9);
    float stroke = sdBox(number, vec3(0.015, 0.02, 0.005));
    vec3 flagPos = number - vec3(0.0, 0.0175, 0.0);
    flagPos.yz *= rot2(-0.7);
    flagPos -= vec3(0.0, -0.005, 0.0);
    float flag = sdBox(flagPos, vec3(0.015, 0.005, 0.005));
    flag = max(-number.y + 0.0115, flag);
    float glyph = min(stroke, flag);
    return max(glyph, abs(hull) - 0.001 - 0.0003);
}

// intake scoop on the right: its dark core, and the thin tube that the hull takes in (shell)
float intakeScoop(vec3 body, out float shell)
{
    float scoop = sdEllipsoid(body - vec3(0.05, 0.045, -0.25), vec3(0.015, 0.015, 0.2));
    shell = abs(scoop) - 0.0003 - 0.0003;
    shell = max(-body.z - 0.28, shell);
    return max(-body.z - 0.25, scoop);
}

// nose fittings: a ring facing forward and a knob on top of the nose
vec2 noseFittings(vec2 res, vec3 body)
{
    float ring = sdTorus(vec3(body.x, body.z, body.y) - vec3(0.0, -0.35, -0.018), vec2(0.005, 0.002));
    res = opUnion(res, vec2(ring, MAT_METAL));
    float knob = length(body - vec3(0.0, 0.045, -0.35)) - 0.004;
    res = opUnion(res, vec2(knob, MAT_METAL));
    return res;
}

// the hull's skin: the grille body (the solid hull cut flat at the nose) and its lining just
// inside, then the paint shell in bands (main paint, nose band, nose tip, thin gaps between); all
// with a tunnel at the front axle for the suspension arms
vec2 carShell(vec2 res, vec3 body, float hull, float bodyPaint, float nosePaint)
{
    float grille = max(-body.z - 0.34, hull);
    float lining = abs(hull + 0.001) - 0.0005 - 0.0005;
    lining = max(-body.z - 0.36, lining);

    float paint = abs(hull) - 0.0005 - 0.0005;
    float cutout = sdEllipsoid(body - vec3(0.0, 0.004, -0.21), vec3(0.1, 0.04, 0.06));
    paint = max(-cutout, paint);
    grille = max(-cutout, grille);
    lining = max(-cutout, lining);
    res = opUnion(res, vec2(grille, MAT_GRILLE));
    res = opUnion(res, vec2(lining, MAT_METAL));

    vec3 band = body;
    band.zy *= rot2(0.2);
    paint = max(-band.z - 0.37, paint);
    float noseBand = paint;
    float noseTip = paint;
    float mainPaint = max(-band.z - 0.27, paint);
    res = opUnion(res, vec2(mainPaint, bodyPaint));
    noseBand = max(band.z + 0.273, noseBand);
    noseBand = max(-band.z - 0.35, noseBand);
    res = opUnion(res, vec2(noseBand, bodyPaint));
    noseTip = max(band.z + 0.352, noseTip);
    res = opUnion(res, vec2(noseTip, nosePaint));
    return res;
}

// wheel disc, flange and three suspension arms along the axle, and a coil spring: a stack of ten
// rings on a tilted axis; at the wheel point
float wheelMetal(vec3 wheel)
{
    float metal = sdCylinder(wheel - vec3(0.0, -0.015, 0.0), 0.01, 0.04);
    metal = min(metal, sdCylinder(wheel - vec3(0.0, -0.022, 0.0), 0.002, 0.044));
    metal = min(metal, sdCylinder(wheel - vec3(0.0, -0.1, 0.02), 0.1, 0.002));
    metal = min(metal, sdCylinder(wheel - vec3(-0.02, -0.1, -0.01), 0.1, 0.002));
    metal = min(metal, sdCylinder(wheel - vec3(0.02, -0.1, -0.01), 0.1, 0.002));

    vec3 spring = wheel + vec3(0.0, 0.025, 0.01);
    spring.zy *= rot2(1.0);
    vec3 coilPos = spring;
    coilPos.y = mod(spring.y + 0.003, 0.006) - 0.003;
    float coil = sdTorus(coilPos, vec2(0.01, 0.002));
    coil = max(spring.y - 0.01, coil);
    coil = max(-spring.y - 0.05, coil);
    return min(metal, coil);
}

// tread: spinning rings at the tyre's outer radius, waved sideways; at the wheel point
float wheelTread(vec3 wheel)
{
    vec3 spun = wheel;
    spun.xz *= rot2(-10.0 * time);
    float theta = (spun.x == 0.0 && spun.z == 0.0) ? 0.0 : atan(spun.z, spun.x);
    vec3 ridge = spun;
    ridge.y = mod(spun.y + 0.002, 0.004) - 0.002 + 0.0005 * sin(100.0 * theta);
    float tread = 0.5 * sdTorus(ridge, vec2(0.072, 0.001));
    tread = max(-spun.y - 0.011, tread);
    tread = max(spun.y - 0.011, tread);
    return tread;
}

// wheels: tyre, tread and metal, mirrored to four corners, the whole set shaking slightly
vec2 carWheels(vec2 res, vec3 body)
{
    vec3 wheel = vec3(abs(body.z) - 0.21, abs(body.x) - 0.125, body.y - 0.001 * sin(2000.0 * time));
    res = opUnion(res, vec2(sdTorusL4(wheel, vec2(0.056, 0.016)), MAT_TYRE));
    res = opUnion(res, vec2(wheelTread(wheel), MAT_TREAD));
    res = opUnion(res, vec2(wheelMetal(wheel), MAT_METAL));
    return res;
}

// one car at the car-local point pos, in its paints (body, nose); car 1 carries the race number.
// Where the pair best is nearer than the car's bound, best comes back as it is.
vec2 mapCar(vec3 pos, vec2 best, float bodyPaint, float nosePaint, float carIndex)
{
    float bound = carBound(pos);
    if (best.x < bound)
        return best;

    vec3 body = vec3(pos.x, pos.y - 0.063, pos.z);
    float windscreen;
    float hull = carHull(body, windscreen);
    vec2 res = opUnion(vec2(1e9, 0.0), vec2(windscreen, MAT_GLASS));
    res = carDriver(res, body, bodyPaint);
    if (carIndex < 1.5)
        res = opUnion(res, vec2(raceNumber(body, hull), MAT_WHITE));
    float scoopShell;
    res = opUnion(res, vec2(intakeScoop(body, scoopShell), MAT_TYRE));
    hull = smin(hull, scoopShell, 0.005);
    res = noseFittings(res, body);
    res = carShell(res, body, hull, bodyPaint, nosePaint);
    res = carWheels(res, body);
    return res;
}

// grille emblem: (emblem distance, panel distance) in badge units
vec2 badgeShape(vec3 q)
{
    float f = abs(q.y) - 0.4;
    float emblem = abs(q.x) - 0.12;
    emblem = min(emblem, abs(q.y) - 0.04);
    emblem = min(emblem, sdBox(vec3(q.x + 0.92, f - 0.355, f), vec3(0.3, 0.3, 1.0)));
    emblem = min(emblem, abs(q.x + 1.2) - 0.04);
    emblem = min(emblem, sdBox(vec3(q.x - 0.62 + 0.67 * sin(floor(q.y)), f - 0.16, f), vec3(0.7, 0.1, 1.0)));
    float panel = sdBox(vec3(q.x, f, f), vec3(1.8, 0.65, 1.0));
    return vec2(emblem, panel);
}

// ---------------------------------------------------------------------------
// Track
// ---------------------------------------------------------------------------

// car placements in car space, paints (body, nose) and indices, lead car first
const vec3 carPlacement[3] = vec3[3](vec3(-0.03, 0.0, 0.0), vec3(-0.35, 0.0, 1.0), vec3(1.0, 0.0, 1.6));
const vec2 carPaints[3] = vec2[3](vec2(MAT_RED, MAT_YELLOW), vec2(MAT_METAL, MAT_BLUE), vec2(MAT_YELLOW, MAT_RED));

// shrub point: two rows each side, one shrub per unit along the road
vec3 shrubCell(vec3 u)
{
    vec3 s = u;
    s.x = abs(s.x) - 1.5;
    s.z = mod(s.z + 0.5, 1.0) - 0.5;
    return s;
}

float shrubSize(vec3 u)
{
    return 0.5 + hash1(floor(u.z + u.x));
}

// ---- Noise only where it can decide the field ----------------------------
//
// The noisy parts of the fields (the ground's relief, the rough shrub, the specks) each lie in a
// known range around a plain part, because fbm lies in [-1, 0.875). A noisy part whose least value
// is above what another part already gives (or above what the caller can use, its cap) cannot be
// the nearest, so its fbm is not needed: the field is the same without it. The needed fbm are
// computed in one loop, one per pass, so a SIMD group makes as many passes as its busiest lane
// needs (at least one); fbm under a plain condition would be computed for every lane.

// float rounding of the sums below stays far under this
const float RANGE_SLACK = 1e-5;
// ground relief 0.01 * (coarse + fine)
const float RELIEF_MIN = -0.02 - RANGE_SLACK;
const float RELIEF_MAX = 0.0175 + RANGE_SLACK;
// rough shrub: the inner shrub less 0.1 * fbm
const float ROUGH_MIN = -0.0875 - RANGE_SLACK;
const float ROUGH_MAX = 0.1 + RANGE_SLACK;
// speck noise -(fbm - 0.57) * 0.015
const float SPECK_MIN = -0.004575 - RANGE_SLACK;
const float SPECK_MAX = 0.02355 + RANGE_SLACK;

// the noise terms, as bits of a set and in this order in a vec4
const int NOISE_COARSE = 1;   // fbm(2 w), ground
const int NOISE_FINE = 2;     // fbm(33 w), ground
const int NOISE_ROUGH = 4;    // fbm(5 u), rough shrub
const int NOISE_SPECK = 8;    // fbm(q), specks
const int NOISE_GROUND = NOISE_COARSE | NOISE_FINE;

// the fbm of the terms in `needed` at the world point w, shrub point u and speck point q; the
// others are left 0
vec4 noiseTerms(vec3 w, vec3 u, vec3 q, int needed)
{
    vec4 value = vec4(0.0);
    int left = needed;
    do
    {
        int k = findLSB(left);   // -1 once none is left: that pass's value is dropped
        left &= left - 1;
        vec3 p = k == 0 ? 2.0 * w : (k == 1 ? 33.0 * w : (k == 2 ? 5.0 * u : q));
        float n = fbm(p);
        value.x = k == 0 ? n : value.x;
        value.y = k == 1 ? n : value.y;
        value.z = k == 2 ? n : value.z;
        value.w = k == 3 ? n : value.w;
    } while (left != 0);
    return value;
}

// the scene's parts before noise at a world point
struct PlainScene
{
    float ground;   // height above the banked ground without relief
    float inner;    // inner shrub
    float outer;    // outer shrub
    vec3 u;         // shrub point
};

// rise of the ground into the grass banks on both sides of the road
float groundBank(vec3 w)
{
    return 0.2 * ramp(abs(w.x), 1.1, 1.4);
}

PlainScene plainScene(vec3 w)
{
    PlainScene s;
    s.ground = w.y - groundBank(w);
    s.u = w - vec3(0.3, 0.2, 0.0);
    vec3 cell = shrubCell(s.u);
    float size = shrubSize(s.u);
    s.inner = sdEllipsoid(cell, size * vec3(0.1, 0.5, 0.3));
    s.outer = sdEllipsoid(cell - vec3(0.5, 0.0, 0.0), size * vec3(0.1, 0.5, 0.3));
    return s;
}

// the most the scene can be at this point, from its plain parts
float sceneMost(PlainScene s)
{
    return min(min(s.ground + RELIEF_MAX, s.inner + ROUGH_MAX), min(s.inner, s.outer));
}

// the least the ground and shrubs can be at this point, from their plain parts
float sceneLeast(PlainScene s)
{
    return min(min(s.ground + RELIEF_MIN, s.inner + ROUGH_MIN), min(s.inner, s.outer));
}

// the scene's noise terms that can be nearest and below `cap`, or that can decide whether a car
// is evaluated (car point `car`): a car is evaluated where its bound is not above the pair before
// the cars, and the bound is no true bound of the car (the wheels reach past it), so where a bound
// lies between the least and the most that pair can be, the noise is computed
int sceneNoiseNeeded(PlainScene s, float cap, vec3 bounds)
{
    int needed = 0;
    if (s.ground + RELIEF_MIN <= min(min(s.inner, s.outer), min(s.inner + ROUGH_MAX, cap)))
        needed |= NOISE_GROUND;
    if (s.inner + ROUGH_MIN <= min(min(s.ground + RELIEF_MAX, s.outer), cap))
        needed |= NOISE_ROUGH;
    float least = sceneLeast(s);
    float most = sceneMost(s);
    for (int k = 0; k < 3; k++)
    {
        if (bounds[k] > least && bounds[k] <= most)
            needed |= NOISE_GROUND | NOISE_ROUGH;
    }
    return needed;
}

// ground and shrubs from the plain parts and the noise; a term not needed stands at its least
// value, which is above the nearest part or above the cap
vec2 groundAndShrubs(vec3 w, PlainScene s, vec4 noise, int needed)
{
    float ground = (needed & NOISE_GROUND) != 0 ? w.y + 0.01 * noise.x + 0.01 * noise.y - groundBank(w)
                                                : s.ground + RELIEF_MIN;
    float roughShrub = (needed & NOISE_ROUGH) != 0 ? s.inner - 0.1 * noise.z : s.inner + ROUGH_MIN;
    vec2 pair = vec2(ground, MAT_GROUND);
    pair = opUnion(pair, vec2(s.inner, MAT_GROUND));
    pair = opUnion(pair, vec2(s.outer, MAT_GROUND));
    pair = opUnion(pair, vec2(roughShrub, MAT_GROUND));
    return pair;
}

// the cars whose bound is not above the distance d of the pair before the cars, as a bit set
int carCandidates(float d, vec3 bounds)
{
    int candidates = 0;
    for (int k = 0; k < 3; k++)
        candidates |= bounds[k] <= d ? 1 << k : 0;
    return candidates;
}

// the three cars, lead car first, each receiving the pair left by the one before. A car whose
// bound is above the pair returns that pair, which the union leaves as it is; the pair only
// falls, so a car whose bound is above it before the cars is never evaluated. The others are
// evaluated in a loop over a bit set, which a SIMD group leaves once every lane has none left.
// The loop tests at its end and is entered only where some lane has a car: a loop that tests at
// its start makes one more pass, with every lane idle but the whole car still computed (about a
// tenth of a sample). With the placement a run-time value the compiler no longer folds it into the
// car's own offsets, so car coordinates may round differently in the last bit; the picture does
// not change to the eye.
vec2 addCars(vec2 pair, vec3 car, vec3 bounds)
{
    int candidates = carCandidates(pair.x, bounds);
    if (candidates != 0)
    {
        do
        {
            int k = findLSB(candidates);
            candidates &= candidates - 1;
            pair = opUnion(pair, mapCar(car - carPlacement[k], pair, carPaints[k].x, carPaints[k].y, float(k + 1)));
        } while (candidates != 0);
    }
    return pair;
}

// car-space point of the world point w at the scene's time
vec3 carSpace(vec3 w)
{
    return w + vec3(0.0, 0.0, CAR_SPEED * time);
}

// the bounds of the three cars at the car-space point, computed once per evaluation: they decide
// both which noise is needed and which cars are evaluated
vec3 carBounds(vec3 car)
{
    return vec3(carBound(car - carPlacement[0]), carBound(car - carPlacement[1]), carBound(car - carPlacement[2]));
}

// haze volumes around and behind the cars: lowered by every scene evaluation
void lowerHaze(vec3 car)
{
    hazeNose = min(hazeNose, sdEllipsoid(car - vec3(-0.05, 0.08, -0.4), vec3(0.1, 0.03, 0.06)));
    hazeCockpit = min(hazeCockpit, length(car - vec3(0.0, 0.1, 0.1)) - 0.06);
    hazeTail = min(hazeTail, length(car - vec3(0.0, 0.2, 0.4)) - 0.1);
    hazeTrail = min(hazeTrail, sdEllipsoid(car - vec3(-0.35, 0.0, 2.1), vec3(0.1, 0.15, 1.2)));
    hazeTrail = min(hazeTrail, sdEllipsoid(car - vec3(1.0, 0.0, 2.5), vec3(0.1, 0.15, 1.2)));
}

// the speck point: a cell of the noise repeated every 2 units along the road
vec3 speckPoint(vec3 w)
{
    return vec3(w.x, w.y, mod(w.z + 1.0, 2.0) - 1.0) / 0.01;
}

// the specks' layer: above it (car y > 0.1) and behind the lead car (car z > 0.5) the field is
// the distance to it
float speckLayer(vec3 car)
{
    return max(car.y - 0.1, car.z - 0.5);
}

// the specks' field from the noise at the speck point: a thin layer of noise, cut to the layer
float speckField(float noise, vec3 car)
{
    float speck = -((noise - 0.57) * 0.01 * 1.5);
    speck = max(car.y - 0.1, speck);
    speck = max(car.z - 0.5, speck);
    return speck;
}

// one camera-march sample: the scene pair united with the specks pair, which wins a tie
vec2 marchPair(vec2 scenePair, vec2 speckPair)
{
    return opUnion(scenePair, speckPair);
}

// a scene evaluation before its cars: the ground and shrubs, and what the cars need; the specks
// too where the camera march asks for them
struct SceneSample
{
    vec2 pair;     // ground and shrubs
    float speck;   // the specks' distance (1e9 where they are not asked for)
    vec3 car;      // car point
    vec3 bounds;   // car bounds
};

// The scene at w before its cars, with every fbm that cannot decide it left out. Without `specks`
// the scene as far as it is below `cap` (mapSceneBelow); with them the camera-march sample, the
// scene united with the small white specks hanging just above the road behind the lead car
// (marchPair of the scene and speckField of the noise at the speck point): the specks' noise is
// left out where the layer distance is beyond its range or the speck cannot undercut the scene,
// the scene's noise where it cannot undercut the most the specks can be. Lowers the haze accumulators, as every scene evaluation
// does.
SceneSample sampleBeforeCars(vec3 w, float cap, bool specks)
{
    PlainScene s = plainScene(w);
    SceneSample m;
    m.car = carSpace(w);
    float layer = specks ? speckLayer(m.car) : 1e9;
    float speckLeast = max(layer, SPECK_MIN);
    m.bounds = carBounds(m.car);
    int needed = sceneNoiseNeeded(s, specks ? max(layer, SPECK_MAX) : cap, m.bounds);
    if (specks && layer < SPECK_MAX && speckLeast <= sceneMost(s))
        needed |= NOISE_SPECK;
    vec4 noise = noiseTerms(w, s.u, specks ? speckPoint(w) : vec3(0.0), needed);
    m.pair = groundAndShrubs(w, s, noise, needed);
    lowerHaze(m.car);

    // exact when the layer is beyond the noise's range
    m.speck = (needed & NOISE_SPECK) != 0 ? speckField(noise.w, m.car) : speckLeast;
    return m;
}

// the cars of a scene sample united with its pair
vec2 withCars(SceneSample m)
{
    return addCars(m.pair, m.car, m.bounds);
}

// the scene pair at w where it is below `cap`; where the scene is at or above the cap, some pair
// at or above the cap. Lowers the haze accumulators like every scene evaluation.
vec2 mapSceneBelow(vec3 w, float cap)
{
    return withCars(sampleBeforeCars(w, cap, false));
}

vec2 mapScene(vec3 w)
{
    return mapSceneBelow(w, 1e9);
}

// the camera-march pair of a sample, given the pair of the scene: with the specks
vec2 marchPairOf(SceneSample m, vec2 scene)
{
    return marchPair(scene, vec2(m.speck, MAT_WHITE));
}

// ---------------------------------------------------------------------------
// Marching
// ---------------------------------------------------------------------------

// a march sample at distance t is a hit within a tolerance that grows with t
bool marchHit(float h, float t)
{
    return abs(h) < 0.0001 * t;
}

// The geometric queries of a camera ray (the march, the normal's four taps, the occlusion's taps,
// the two shadow marches) are taken in one loop with one scene evaluation: the driver builds the
// scene field, its noise and the cars once rather than once per query, which cuts the time to
// build the program by far. Each lane goes through its queries in order, one sample per pass;
// the lanes of a SIMD group share the passes whatever query each is in.
//
// The samples need the cars only now and then. A loop pass costs its whole body, for idle lanes
// too, and a SIMD group makes at least one pass of every loop it reaches: the cars, evaluated in
// each sample, would cost a whole car per step even where no lane is near one. So the lanes of a
// group take their samples together without the cars until some lane's sample needs them; then
// those samples get their cars in one round, and the samples go on. Each lane's samples and
// results are the same as those of the plain queries with the cars in every sample.

// one camera-march step with the sample pair h at t: a hit ends the march (res), else t moves on;
// false once the march is over
bool marchStep(vec2 h, inout float t, inout int i, inout vec2 res, float limit)
{
    if (marchHit(h.x, t))
    {
        res = vec2(t, h.y);
        return false;
    }
    t += h.x;
    i++;
    return i < MARCH_STEPS && t < limit;
}

// one shadow-march step with the scene distance h at t; false once the march is over
bool shadowStep(float h, inout float res, inout float t, inout int i, float t1)
{
    res = min(res, sat(8.0 * h / t));
    t += clamp(h, 0.01, 0.2);
    i++;
    return i < SHADOW_STEPS && !(res < 0.004 || t > t1);
}

// the queries of a ray, in the order they are taken
const int QUERY_MARCH = 0;        // camera march: hit
const int QUERY_NORMAL = 1;       // four tetrahedral taps: normal
const int QUERY_OCCLUSION = 2;    // up to five taps along the normal: occlusion
const int QUERY_SUN_SHADOW = 3;   // soft shadow along light 0 (toward the sun)
const int QUERY_SKY_SHADOW = 4;   // soft shadow along light 1 (the reflected direction)
const int QUERY_DONE = 5;

// where a ray's queries stand
struct RayQueries
{
    int query;        // the query under way
    int last;         // the last query to take
    int step;         // samples taken in this query
    float t;          // distance along the camera or shadow ray
    vec3 o;           // camera ray origin
    vec3 d;           // camera ray direction
    float limit;      // the camera march ends here
    vec2 hit;         // camera march result: (t, id), (-1, -1) for no hit
    vec3 p;           // the hit point: origin of the taps and shadow rays
    vec3 n;           // normal at p
    vec3 gradient;    // sum of the normal taps
    float acc;        // occlusion: sum of the taps
    float w;          // occlusion: weight of the next tap
    float occ;        // occlusion result
    vec3 light0;      // shadow ray direction of the first shadow
    vec3 light1;      // shadow ray direction of the second shadow
    float t0;         // shadow start
    float t1;         // shadow limit
    float penumbra;   // shadow march: least penumbra value so far
    vec2 shadow;      // shadow results along light 0 and 1, 1 = fully lit
};

// normal tap k = 0 .. 3: 0.5773 times a vertex of a tetrahedron
vec3 normalTap(int k)
{
    return 0.5773 * (2.0 * vec3((((k + 3) >> 1) & 1), ((k >> 1) & 1), (k & 1)) - 1.0);
}

// the offset of normal tap k from the point, 0.0005 times its direction: picked from constants
// worked out by the compiler, so that a tap point is the point plus a constant, as it is in the
// plain form of the normal
vec3 normalTapOffset(int k)
{
    const vec3 e0 = 0.0005 * (0.5773 * vec3(1.0, -1.0, -1.0));
    const vec3 e1 = 0.0005 * (0.5773 * vec3(-1.0, -1.0, 1.0));
    const vec3 e2 = 0.0005 * (0.5773 * vec3(-1.0, 1.0, -1.0));
    const vec3 e3 = 0.0005 * (0.5773 * vec3(1.0, 1.0, 1.0));
    return k == 0 ? e0 : (k == 1 ? e1 : (k == 2 ? e2 : e3));
}

// height of occlusion tap k = 0 .. 4 along the normal, 0.01 + 0.12 k / 4, picked from constants
float occlusionHeight(int k)
{
    const float h0 = 0.01 + 0.12 * 0.0 / 4.0;
    const float h1 = 0.01 + 0.12 * 1.0 / 4.0;
    const float h2 = 0.01 + 0.12 * 2.0 / 4.0;
    const float h3 = 0.01 + 0.12 * 3.0 / 4.0;
    const float h4 = 0.01 + 0.12 * 4.0 / 4.0;
    return k == 0 ? h0 : (k == 1 ? h1 : (k == 2 ? h2 : (k == 3 ? h3 : h4)));
}

// starts `query`, or ends the queries when it comes after the last
void beginQuery(inout RayQueries q, int query)
{
    q.query = query > q.last ? QUERY_DONE : query;
    q.step = 0;
    q.gradient = vec3(0.0);
    q.acc = 0.0;
    q.w = 1.0;
    q.t = q.t0;
    q.penumbra = 1.0;
}

// the queries first .. last of the camera ray o, d (unit length), starting with the march; or, for
// first > QUERY_MARCH, of the point p with normal n, lights l0 and l1, shadow start t0 and limit t1
RayQueries rayQueries(int first, int last, vec3 o, vec3 d, vec3 p, vec3 n, vec3 l0, vec3 l1, float t0, float t1)
{
    RayQueries q;
    q.last = last;
    q.o = o;
    q.d = d;
    q.limit = MARCH_FAR;
    q.hit = vec2(-1.0, -1.0);
    q.p = p;
    q.n = n;
    q.occ = 1.0;
    q.light0 = l0;
    q.light1 = l1;
    q.t0 = t0;
    q.t1 = t1;
    q.shadow = vec2(1.0);
    beginQuery(q, first);
    if (first == QUERY_MARCH)
    {
        // sphere tracing with a ground-plane fallback
        if (d.y != 0.0)
        {
            float tp = -o.y / d.y;
            if (tp > 0.0)
            {
                q.limit = min(MARCH_FAR, tp);
                q.hit = vec2(tp, MAT_PLANE);
            }
        }
        q.t = 0.1;
        q.p = o + q.hit.x * d;
        if (!(q.t < q.limit))
            beginQuery(q, q.hit.y > -0.5 ? QUERY_NORMAL : QUERY_DONE);
    }
    return q;
}

// the point of the query's next sample, written as the plain form of each query writes it
vec3 queryPoint(RayQueries q)
{
    if (q.query == QUERY_MARCH)
        return q.o + q.d * q.t;
    if (q.query == QUERY_NORMAL)
        return q.p + normalTapOffset(q.step);
    if (q.query == QUERY_OCCLUSION)
        return q.p + occlusionHeight(q.step) * q.n;
    return q.p + (q.query == QUERY_SUN_SHADOW ? q.light0 : q.light1) * q.t;
}

// what the query's next sample needs of the scene: a shadow sample nothing at or above
// max(0.2, t / 8), where a distance leaves the penumbra value and the step as they are (0.126
// rather than 0.125: 8 h / t must not round to just below 1); the others everything
float queryCap(RayQueries q)
{
    return q.query >= QUERY_SUN_SHADOW ? max(0.2, 0.126 * q.t) : 1e9;
}

// takes the sample m with the scene pair `scene` (its cars added where they can be nearest);
// false once the ray's queries are done
bool takeSample(inout RayQueries q, SceneSample m, vec2 scene)
{
    bool ended = false;   // the query ends with this sample
    if (q.query == QUERY_MARCH)
    {
        ended = !marchStep(marchPairOf(m, scene), q.t, q.step, q.hit, q.limit);
        q.p = q.o + q.hit.x * q.d;
    }
    else if (q.query == QUERY_NORMAL)
    {
        q.gradient += normalTap(q.step) * scene.x;
        q.step++;
        ended = q.step == 4;
        // the tetrahedral gradient of the scene field; the shadows go toward the sun and along
        // the mirror direction of the camera ray
        q.n = normalize(q.gradient);
        q.light0 = normalize(vec3(0.5, 0.4, -0.3));
        q.light1 = q.d - 2.0 * dot(q.n, q.d) * q.n;
    }
    else if (q.query == QUERY_OCCLUSION)
    {
        q.acc += (occlusionHeight(q.step) - scene.x) * q.w;
        q.w *= 0.95;
        q.step++;
        ended = q.step == 5 || q.acc > 0.35;
        // darker facing down
        q.occ = sat(1.0 - 3.0 * q.acc) * (0.5 + 0.5 * q.n.y);
    }
    else
    {
        ended = !shadowStep(scene.x, q.penumbra, q.t, q.step, q.t1);
        float res = sat(q.penumbra);
        res = res * res * (3.0 - 2.0 * res);
        q.shadow = q.query == QUERY_SUN_SHADOW ? vec2(res, q.shadow.y) : vec2(q.shadow.x, res);
    }
    // the next query; after a march without a hit there is none
    if (ended)
        beginQuery(q, q.query == QUERY_MARCH && q.hit.y <= -0.5 ? QUERY_DONE : q.query + 1);
    return q.query != QUERY_DONE;
}

// takes the ray's queries to the end: the one scene evaluation of the program's rendering
void runQueries(inout RayQueries q)
{
    bool going = q.query != QUERY_DONE;
    bool waiting = false;   // this lane's sample m waits for its cars
    SceneSample m;
    do
    {
        do
        {
            if (going && !waiting)
            {
                m = sampleBeforeCars(queryPoint(q), queryCap(q), q.query == QUERY_MARCH);
                waiting = carCandidates(m.pair.x, m.bounds) != 0;
                if (!waiting)
                    going = takeSample(q, m, m.pair);
            }
        } while (!anyInvocationARB(waiting) && anyInvocationARB(going));
        if (waiting)
        {
            going = takeSample(q, m, withCars(m));
            waiting = false;
        }
    } while (going);
}

// The queries one at a time, for tests and tools (the renderer takes them all in one loop).

// sphere tracing with a ground-plane fallback; (-1, -1) for no hit
vec2 marchRay(vec3 o, vec3 d)
{
    RayQueries q = rayQueries(QUERY_MARCH, QUERY_MARCH, o, d, vec3(0.0), vec3(0.0), vec3(0.0), vec3(0.0), 0.0, 0.0);
    runQueries(q);
    return q.hit;
}

// tetrahedral gradient of the scene field
vec3 surfaceNormal(vec3 p)
{
    RayQueries q = rayQueries(QUERY_NORMAL, QUERY_NORMAL, vec3(0.0), vec3(0.0), p, vec3(0.0), vec3(0.0), vec3(0.0),
                              0.0, 0.0);
    runQueries(q);
    return q.n;
}

// five-tap ambient occlusion along the normal, darker facing down
float occlusion(vec3 p, vec3 n)
{
    RayQueries q = rayQueries(QUERY_OCCLUSION, QUERY_OCCLUSION, vec3(0.0), vec3(0.0), p, n, vec3(0.0), vec3(0.0), 0.0,
                              0.0);
    runQueries(q);
    return q.occ;
}

// penumbra-estimating shadow march; 1 = fully lit
float softShadow(vec3 o, vec3 l, float t0, float t1)
{
    RayQueries q = rayQueries(QUERY_SUN_SHADOW, QUERY_SUN_SHADOW, vec3(0.0), vec3(0.0), o, vec3(0.0), l, vec3(0.0), t0,
                              t1);
    runQueries(q);
    return q.shadow.x;
}

// ---------------------------------------------------------------------------
// Shading
// ---------------------------------------------------------------------------

// sky with horizontal cloud streaks, dark below the horizon
vec3 skyColor(vec3 d)
{
    float w1 = valueNoise(vec3(20.0 * d.y, 4.0 * d.x, 0.2 * d.x));
    float w2 = valueNoise(vec3(100.0 * d.y, 7.0 * d.x, d.x));
    float w3 = valueNoise(vec3(300.0 * d.y, 21.0 * d.x, 3.0 * d.x));
    float clouds = (0.4 * ramp(w1, -0.1, 1.0)
                  + 0.3 * ramp(w2, -0.1, 1.0)
                  + 0.1 * ramp(w3, -0.1, 0.6))
                 * ramp(d.y, 0.95, -0.95);
    vec3 base = d.y > 0.0 ? vec3(0.42, 0.62, 1.1) - 0.4 * d.y : vec3(0.2, 0.05, 0.01);
    return sat(base + clouds) * (0.1 + 0.9 * ramp(d.y, -0.1, 0.1));
}

// Noise terms that a pixel needs several of are computed in a loop over one fbm call: the driver
// builds the noise once, not once per term. The loop runs over a bit set, whose length the
// compiler does not know, so it stays a loop. With the scale a run-time value the compiler no
// longer folds it into the noise's first multiply, so a term may differ from the plain call in the
// last bits of its input, which the noise's hash can carry to about 1e-3.

// the ground's colour noise at the world point p: fbm(2 p) (coarse), fbm(33 p) (fine) and
// fbm(2 p - (2, 0, 0)) (patches)
vec3 groundNoise(vec3 p)
{
    vec3 value = vec3(0.0);
    int left = 7;
    do
    {
        int k = findLSB(left);
        left &= left - 1;
        float n = fbm((k == 1 ? 33.0 : 2.0) * p - (k == 2 ? vec3(2.0, 0.0, 0.0) : vec3(0.0)));
        value.x = k == 0 ? n : value.x;
        value.y = k == 1 ? n : value.y;
        value.z = k == 2 ? n : value.z;
    } while (left != 0);
    return value;
}

// ground albedo at the world point p: a brown track strip between green grass
vec3 groundAlbedo(vec3 p)
{
    vec3 noise = groundNoise(p);
    float coarse = noise.x;
    float fine = noise.y;
    float patchMask = step(sat(noise.z), 0.0);
    vec3 track = vec3(0.2, 0.1, 0.05) + vec3(0.1, 0.1, 0.0) * coarse - vec3(0.35, 0.35, 0.25) * fine + 0.3 * patchMask;
    vec3 grass = mix(vec3(0.02, 0.02, 0.02), vec3(0.02, 0.2, 0.01) + vec3(0.1, 0.2, 0.0) * coarse + 5.0 * vec3(0.1, 0.2, 0.1) * fine, 0.5);
    return mix(track, grass, ramp(abs(p.x - 0.3), 0.9, 0.1));
}

// grille albedo at the world point p: fine horizontal pin stripes inside the badge panel
vec3 grilleAlbedo(vec3 p)
{
    float stripe = ramp(abs(sin(2000.0 * p.y)), 0.5, 0.4);
    vec2 g = badgeShape(60.0 * (vec3(-p.x, p.y, p.y) - vec3(0.03, 0.059, 0.0)));
    float mask = ramp(g.x, 0.0, 0.01) * ramp(g.y, 0.01, -0.01);
    return vec3(2.5 * stripe * mask);
}

// The material table, a row per id: albedo in xyz, reflect factor in w. The ground and the grille
// are procedural: their albedo is worked out at the point, the table holds their reflect factor.
const int MATERIAL_OTHER = 12;   // the row of any id beyond the table
const vec4 materialRows[MATERIAL_OTHER + 1] = vec4[](
    vec4(vec3(0.0), 0.01),                           // ground: groundAlbedo
    vec4(vec3(0.0), 0.01),                           // ground-plane fallback: groundAlbedo
    vec4(0.02, 0.02, 0.02, 0.01),                    // tyres
    vec4(0.5, 0.5, 0.5, 1.1),                        // metal
    vec4(normalize(vec3(2.0, 0.02, 0.04)), 0.9),     // red paint
    vec4(normalize(vec3(1.0, 1.0, 0.0)), 0.9),       // yellow paint
    vec4(0.01, 0.03, 0.05, 1.0),                     // tread
    vec4(1.3, 1.2, 1.15, 0.1),                       // race number, specks
    vec4(normalize(vec3(0.01, 0.01, 0.05)), 0.9),    // blue paint
    vec4(0.02, 0.02, 0.02, 0.9),                     // glass
    vec4(6.0 * vec3(0.1, 0.08, 0.075), 0.1),         // skin
    vec4(vec3(0.0), 0.9),                            // grille: grilleAlbedo
    vec4(0.3, 0.3, 0.3, 1.0));                       // any other id

// the material of id at the world point p: albedo in xyz, reflect factor in w. An id picks the
// row it is nearest to (ids below the table the first).
vec4 material(float id, vec3 p)
{
    int index = int(clamp(floor(id + 0.5), 0.0, float(MATERIAL_OTHER)));
    vec4 row = materialRows[index];
    if (index <= int(MAT_PLANE))
        row.xyz = groundAlbedo(p);
    else if (index == int(MAT_GRILLE))
        row.xyz = grilleAlbedo(p);
    return row;
}

// fade a lit colour at distance t into the fog colour
vec3 distanceFog(vec3 col, float t)
{
    return mix(col, vec3(0.5, 0.7, 0.9), 1.0 - exp(-0.001 * t * t));
}

// sun glow around a fixed direction, blue tint away from it
vec3 sunGlow(vec3 d)
{
    float gamma = sat(dot(normalize(vec3(0.3, 0.2, 0.6)), d));
    return 0.7 * vec3(1.0, 0.6, 0.3) * pow(gamma, 8.0) + 0.2 * vec3(0.05, 0.3, 1.0) * (1.0 - pow(gamma, 0.5));
}

// 35 lens flares along the diagonal axis, screen-blended over col
vec3 lensFlares(vec3 col, vec2 uv, vec2 cc)
{
    const vec2 axis = vec2(0.5, -0.5);
    // the same for every flare: the glow toward the axis point and the brightness across the frame
    float r0 = length(cc - axis);
    float axisGlow = 0.01 * 2.0 * max(0.1 / pow(max(r0, 1e-30), 0.2), 0.0) - 0.01;
    float brightness = exp(1.0 - length(uv - axis));
    for (float j = 0.0; j < 35.0; j += 1.0)
    {
        float sj = hash1(200.0 * j) * 3.0 - 0.5;
        float r1 = length(cc - sj * axis);
        float r2 = length(cc - 0.5 * sj * axis);
        float spot = 20.0 * max(0.01 - pow(r1, 6.0 * hash1(333.0 * j) + 0.1), 0.0);
        float halo = 0.1 * max(0.01 / max(r2, 1e-30), 0.0);
        vec3 tint = 0.5 + 0.5 * cos(vec3(3.25, 1.92, 1.6) + 4.0 * sj);
        vec3 e = (spot + halo) * tint + axisGlow;
        e = vec3(0.4, 0.4 * hash1(j), 0.1) * 5.0 * sat(e * brightness);
        e = 0.05 * sat(2.0 * e);
        col = 1.0 - (1.0 - col) * (1.0 - e);
    }

    return col;
}

vec3 shadeRay(vec3 o, vec3 d, vec2 uv, vec2 cc)
{
    vec3 col = vec3(0.0);

    // the march, and on a hit its normal, occlusion and the two soft shadows
    RayQueries q = rayQueries(QUERY_MARCH, QUERY_SKY_SHADOW, o, d, vec3(0.0), vec3(0.0), vec3(0.0), vec3(0.0), 0.02,
                              2.5);
    runQueries(q);
    float t = q.hit.x;
    float id = q.hit.y;

    // a hit sees the sky in its reflection, a miss along the ray: one sky per ray
    bool hitSomething = id > -0.5;
    vec3 p = q.p;
    vec3 n = q.n;
    vec3 reflectDir = hitSomething ? q.light1 : d;
    vec3 s = skyColor(reflectDir);

    if (hitSomething)
    {
        float fresnel = pow(max(1.0 + dot(n, d), 0.0), 5.0);

        vec4 row = material(id, p);
        vec3 albedo = row.xyz;
        float reflectFactor = row.w;

        // pull the albedo toward the reflected sky
        float occ = q.occ;
        albedo = mix(mix(albedo, s, reflectFactor) * albedo, 0.5 * s, mix(0.02, 1.0, fresnel));

        vec3 light = vec3(0.0);

        // shadows toward the sun (x) and along the reflected direction (y)
        vec3 sunDir = q.light0;
        vec2 shadow = q.shadow;

        // sun
        vec3 h = normalize(sunDir - d);
        float sd = sat(dot(n, sunDir)) * shadow.x;
        float ss = pow(sat(dot(n, h)), 16.0) * sd * 0.04 + 0.96 * pow(sat(1.0 - dot(h, sunDir)), 5.0);
        light += albedo * 2.2 * sd + 5.0 * ss * reflectFactor;

        // sky
        float kd = sqrt(sat(0.5 + 0.5 * n.y)) * occ;
        float ks = ramp(reflectDir.y, -0.2, 0.4) * kd * 0.04
                 + 0.96 * pow(sat(1.0 + dot(n, d)), 5.0) * shadow.y;
        light += albedo * 0.6 * kd * vec3(0.4, 0.6, 1.15) + 2.0 * ks * vec3(0.4, 0.6, 1.3) * reflectFactor;

        // back light
        float bd = sat(dot(n, normalize(vec3(0.5, 0.0, 0.6)))) * sat(1.0 - p.y) * occ;
        light += albedo * 0.55 * bd * vec3(0.25, 0.25, 0.25);

        col = distanceFog(light, t);
    }
    else
    {
        col = s;
    }

    col += sunGlow(d);
    return lensFlares(col, uv, cc);
}

// ---------------------------------------------------------------------------
// Tone curves
// ---------------------------------------------------------------------------

// soft clip of [0, inf) into [0, 1)
vec3 toneEncode(vec3 x)
{
    vec3 t = x + 0.0225;
    vec3 w = (1.0 - t) * 0.5;
    return 1.0 - (sqrt(w * w + 0.0225) + w);
}

// inverse of toneEncode on [0, 0.99]
vec3 toneDecode(vec3 y)
{
    vec3 q = clamp(y, 0.0, 0.99);
    vec3 w = (0.0225 - q * q + 2.0 * q - 1.0) / (2.0 * (q - 1.0));
    return 1.0 - 2.0 * w - 0.0225;
}

// ---------------------------------------------------------------------------
// Passes
// ---------------------------------------------------------------------------

float pixelHash()
{
    return hash1(fragCoord.x + hash1(fragCoord.y));
}

// sub-pixel grid cell (gx, gy) of sample i: a 4x4 grid visited y fastest, repeating every 16
vec2 sampleCell(float i)
{
    return vec2(floor(mod(i, 16.0) / 4.0), mod(i, 4.0));
}

// centred coordinates of sample i of this pixel, moved to the corner of its grid cell (the grid
// spans the drawn pixel)
vec2 sampleCoord(float i)
{
    vec2 cell = sampleCell(i);
    vec2 offset = pixelSize * vec2(cell.x / 4.0 - 0.5, cell.y / 4.0 - 0.5);   // in frame pixels
    return (2.0 * (fragCoord.xy + offset) - resolution) / resolution.y;
}

// scene time of sample i in a pixel with hash ph
float sampleTime(float i, float ph)
{
    return 1.5 + i / 1000000.0 + 0.0025 * ph;
}

// camera basis looking from eye at target, slightly rolled: columns right, up, forward
mat3 cameraBasis(vec3 eye, vec3 target)
{
    vec3 forward = normalize(target - eye);
    vec3 upHint = vec3(sin(0.06), cos(0.06), 0.0);
    vec3 right = normalize(cross(forward, upHint));
    vec3 up = cross(right, forward);
    return mat3(right, up, forward);
}

// the haze's screen-space noise at this pixel, through one fbm call (see groundNoise): fbm of 0.01,
// 0.1, 2 and 0.05 times fragCoord, and (tail) of 0.01 times it less 0.1
vec4 hazeNoise(out float tail)
{
    vec4 value = vec4(0.0);
    tail = 0.0;
    int left = 31;
    do
    {
        int k = findLSB(left);
        left &= left - 1;
        float scale = k == 0 || k == 4 ? 0.01 : (k == 1 ? 0.1 : (k == 2 ? 2.0 : 0.05));
        float n = fbm(scale * fragCoord - (k == 4 ? vec3(0.1) : vec3(0.0)));
        value.x = k == 0 ? n : value.x;
        value.y = k == 1 ? n : value.y;
        value.z = k == 2 ? n : value.z;
        value.w = k == 3 ? n : value.w;
        tail = k == 4 ? n : tail;
    } while (left != 0);
    return value;
}

// haze factors (nose, cockpit, tail, trail) from the least distances to the haze volumes,
// modulated by screen-space noise
vec4 hazeFactors(float ph)
{
    float nose = sat(exp(-15.0 * hazeNose));
    float cockpit = sat(exp(-15.0 * hazeCockpit));
    float tail = sat(exp(-5.0 * hazeTail));
    float trail = sat(exp(-15.0 * hazeTrail));

    float tailNoise;
    vec4 n = hazeNoise(tailNoise);
    nose = sat(0.2 * nose + 1.3 * nose * (0.8 + 0.2 * ph) * (1.2 * n.x + 0.2 * n.y + 0.5 * n.z));
    cockpit = sat(0.2 * cockpit + cockpit * ramp(n.w, -0.5, 1.0));
    tail = sat(0.5 * tail + 0.5 * tail * tailNoise);
    trail = sat(0.2 * trail + 0.3 * trail * n.y);
    return vec4(nose, cockpit, tail, trail);
}

// lay the haze (factors nose, cockpit, tail, trail) over a colour: trail, tail, nose, cockpit
vec3 applyHaze(vec3 colour, vec4 haze)
{
    colour = mix(colour, vec3(0.6, 0.6, 0.6), haze.w);
    colour = mix(colour, vec3(0.2, 0.2, 0.2), haze.z);
    colour = mix(colour, vec3(0.3, 0.25, 0.25), haze.x);
    colour = mix(colour, mix(vec3(0.5, 0.5, 0.5), vec3(0.3, 0.25, 0.25), haze.y), haze.y);
    return colour;
}

// pass 0: one jittered thin-lens sample of the scene, with haze
void scenePass()
{
    float ph = pixelHash();
    float i = float(passInfo.x);
    time = sampleTime(i, ph);
    vec2 cc = sampleCoord(i);

    // camera travelling with the cars
    vec3 target = vec3(0.05, 0.05, -CAR_SPEED * time);
    vec3 eye = target + vec3(-0.1, 0.11, -0.71);
    mat3 basis = cameraBasis(eye, target);
    vec3 right = basis[0];
    vec3 up = basis[1];

    // thin lens: every lens position aims at the pinhole's focus point
    vec3 d = basis * normalize(vec3(cc, 3.0));
    vec3 focus = eye + FOCUS_DISTANCE * d;
    vec2 lens = hash4(vec4(100.0 * d.x, 100.0 * d.y, 0.0, 0.0)).xy;
    vec3 lensEye = eye + LENS_RADIUS * (lens.x * right + lens.y * up);

    vec3 colour = shadeRay(lensEye, normalize(focus - lensEye), frameUv.xy, cc);

    // haze read after shading: every scene evaluation of this ray has lowered the accumulators
    colour = applyHaze(colour, hazeFactors(ph));

    fragColor.rgb = toneEncode(colour);
}

// Where passes 1 and 2 find a frame position in frameTex, which holds the drawn grid at its
// lower-left corner: texture coordinate = frame uv x gridToTexture, kept within [gridLow,
// gridHigh]. At scale 1 in a 1920 x 1080 texture the factor is exactly 1 and the bounds are
// beyond reach, so the reads are the frame's own.
vec2 gridToTexture = vec2(1.0);
vec2 gridLow = vec2(-1e30);
vec2 gridHigh = vec2(1e30);

void setupGridRead()
{
    vec2 size = vec2(textureSize(frameTex, 0));
    vec2 grid = resolution / pixelSize;
    gridToTexture = grid / size;
    // a grid smaller than the texture: reads end at the centres of its outermost texels
    bvec2 part = lessThan(grid, size);
    gridLow = mix(vec2(-1e30), 0.5 / size, part);
    gridHigh = mix(vec2(1e30), (grid - 0.5) / size, part);
}

// frameTex at the frame position uv (0 to 1 over the frame)
vec3 frameAt(vec2 uv)
{
    return textureLod(frameTex, clamp(uv * gridToTexture, gridLow, gridHigh), 0.0).rgb;
}

// pass 1: blur along lines through the frame centre, sharp slightly right of centre
void radialBlurPass()
{
    setupGridRead();
    float r = length(centredCoord - vec3(0.25, 0.0, 0.0));
    float w = ramp(r, 0.15, 2.85);

    vec3 sum = frameAt(frameUv.xy);
    float total = 1.0;
    // taps k = -4 .. 4 as a loop over a bit set: its length unknown to the compiler, the loop is
    // not unrolled into nine copies of the texture fetch (this pass runs once per image, its
    // speed does not matter, its build does)
    int left = 0x1FF;
    do
    {
        int k = findLSB(left) - 4;
        left &= left - 1;
        vec2 tc = vec2(frameUv.x + float(k) * centredCoord.x / resolution.x,
                       frameUv.y + float(k) * centredCoord.y / resolution.y);
        sum += w * toneDecode(frameAt(tc));
        total += w;
    } while (left != 0);

    fragColor.rgb = sat(toneEncode(sum / total));
}

// pass 2: colour fringes, grading, vignette, filmic curve, grain, gamma
void finishingPass()
{
    setupGridRead();
    vec2 uv = frameUv.xy;

    // channels read at slightly different scales about the lower-left corner
    vec3 sum = vec3(0.0);
    vec3 scale = vec3(1.0);
    // 16 reads as a loop over a bit set, which is not unrolled (see radialBlurPass)
    int left = 0xFFFF;
    do
    {
        left &= left - 1;
        sum.r += frameAt(sat(uv * scale.r)).r;
        sum.g += frameAt(sat(uv * scale.g)).g;
        sum.b += frameAt(sat(uv * scale.b)).b;
        scale *= vec3(0.9997, 0.9999, 1.0003);
    } while (left != 0);
    vec3 avg = sum / 16.0;

    vec3 colour = sat(toneEncode(avg));

    // warm curve
    colour = pow(colour, vec3(0.9, 0.95, 1.0));

    // vignette
    float g = 0.5 + 0.5 * sat(28.0 * uv.x * uv.y * (1.0 - uv.x) * (1.0 - uv.y));
    colour *= g;

    // contrast
    colour = pow(colour, vec3(1.2));

    // filmic curve
    colour = colour * (2.51 * colour + 0.03) / (colour * (2.43 * colour + 0.59) + 0.14);

    // lift the blacks
    colour = ramp(colour, -0.05, 0.95);

    // fixed per-pixel grain
    colour *= 0.9 + 0.2 * hash1(hash1(0.1 * fragCoord.x) * fragCoord.y);

    fragColor = vec4(pow(colour, vec3(0.4545)), 1.0);
}

// ---------------------------------------------------------------------------
// Entry
// ---------------------------------------------------------------------------

// position in the frame -> fragCoord, centredCoord, frameUv
void setupFragment(vec2 pixelCentre)
{
    fragCoord = vec3(pixelCentre, pixelCentre.y);
    centredCoord = (2.0 * fragCoord - resolution.xyy) / resolution.y;
    frameUv = fragCoord / resolution.xyy;
}

void main()
{
    fragColor = vec4(0.0);
    time = 0.0;
    pixelSize = pixelScale > 0.0 ? pixelScale : 1.0;
    setupFragment(pixelSize * gl_FragCoord.xy);

    // letterbox: outside the band of BAND_ROWS rows (and beyond the frame's right edge, which only
    // a coarse grid's draw reaches), nothing is drawn
    if (fragCoord.y < BAND_BOTTOM || fragCoord.y > BAND_TOP || fragCoord.x > resolution.x)
        return;

    if (passInfo.y == 0)
        scenePass();
    else if (passInfo.y == 1)
        radialBlurPass();
    else
        finishingPass();
}
