/*
 * Checks the path from the shared block to the lens: ReadLensParameters copies the fields out, and
 * ComputeLensDistortion maps a viewport point of one eye to a separate position for red, green and
 * blue. Many tests start from Neutral(), which leaves points where they are, and change a few
 * factors, so a failure points at those factors. Sample() adds a radial term and unlike colour
 * factors. Results are compared bit for bit, except on the grid over the neutral lens, where
 * rounding is allowed for.
 */
#include "hmd/distortion.h"

#include <gtest/gtest.h>

#include <cstring>
#include <limits>

namespace morvane {
namespace {

struct Channels {
    float red[2], green[2], blue[2];
};

// Compares exactly and not within a tolerance. A NaN equals nothing, so one that slipped through
// would fail here too.
void ExpectChannelsEq(const vr::DistortionCoordinates_t& actual, const Channels& expected) {
    EXPECT_EQ(actual.rfRed[0], expected.red[0]);
    EXPECT_EQ(actual.rfRed[1], expected.red[1]);
    EXPECT_EQ(actual.rfGreen[0], expected.green[0]);
    EXPECT_EQ(actual.rfGreen[1], expected.green[1]);
    EXPECT_EQ(actual.rfBlue[0], expected.blue[0]);
    EXPECT_EQ(actual.rfBlue[1], expected.blue[1]);
}

Channels AllChannels(float u, float v) { return {{u, v}, {u, v}, {u, v}}; }

// The factors that multiply start at 1, and the offsets and higher terms stay at 0 from the empty
// braces. Leaving the aspect at 0 as well would turn every coordinate into NaN.
LensParameters Neutral() {
    LensParameters lens{};
    lens.scale = 1.0f;
    lens.zoom = 1.0f;
    lens.k0 = 1.0f;
    lens.red0 = 1.0f;
    lens.blue0 = 1.0f;
    lens.aspect = 1.0f;
    return lens;
}

// A lens with a radial term and distinct red and blue factors.
LensParameters Sample() {
    LensParameters lens = Neutral();
    lens.k1 = 0.5f;
    lens.centerOffsetX = 0.125f;
    lens.red1 = 0.25f;
    lens.blue0 = 0.5f;
    return lens;
}

// The runtime hands the eye over as a plain integer and may, in principle,
// pass a value outside the enum's range. Such a value cannot be made by a
// conversion, so it is made from the bytes, with the sanitizer's enum check
// off for the hand-over.
__attribute__((no_sanitize("enum"))) vr::DistortionCoordinates_t ComputeForRawEye(const LensParameters& lens,
                                                                                  int rawEye, float u, float v) {
    // The copy below fills the whole enum only if both types have the same size.
    static_assert(sizeof(vr::EVREye) == sizeof(int));
    vr::EVREye eye;
    std::memcpy(&eye, &rawEye, sizeof eye);
    return ComputeLensDistortion(lens, eye, u, v);
}

TEST(ReadLensParameters, TakesEachFieldFromItsOwnOffset) {
    ProviderData block{};
    // Each field gets its own number, so two swapped fields or a wrong offset show up as a wrong
    // value.
    block.distortionScale = 1.0f;
    block.distortionZoom = 2.0f;
    block.distortionK0 = 3.0f;
    block.distortionK1 = 4.0f;
    block.distortionK2 = 5.0f;
    block.distortionK3 = 6.0f;
    block.lensCenterOffsetX = 7.0f;
    block.lensCenterOffsetY = 8.0f;
    block.chromaRed0 = 9.0f;
    block.chromaRed1 = 10.0f;
    block.chromaBlue0 = 11.0f;
    block.chromaBlue1 = 12.0f;
    block.distortionAspect = 13.0f;
    block.stretchVertical = 14;
    const LensParameters lens = ReadLensParameters(block);
    // Listed in the order the numbers were given out above: entry i must hold i + 1. A field added
    // in one place has to be added in the other.
    const float values[] = {lens.scale,         lens.zoom,          lens.k0,   lens.k1,   lens.k2,    lens.k3,
                            lens.centerOffsetX, lens.centerOffsetY, lens.red0, lens.red1, lens.blue0, lens.blue1,
                            lens.aspect};
    for (int i = 0; i < 13; ++i) {
        EXPECT_EQ(values[i], static_cast<float>(i + 1)) << "field " << i;
    }
    // The flag is an integer and is handed on as it stands, not reduced to 0 or 1.
    EXPECT_EQ(lens.stretchVertical, 14);
}

TEST(ComputeLensDistortion, SampleLensIsBitExactPerEye) {
    struct Case {
        const char* name;
        vr::EVREye eye;
        float zoom;
        Channels expected;
    };
    // The right eye's lens centre is mirrored to 0.5 - 0.125 = 0.375, so the same point lies 0.375
    // away. Green becomes 0.375 + 0.375 * 1.28125 = 0.85546875.
    const Channels rightEye{{0.92303466796875f, 0.5f}, {0.85546875f, 0.5f}, {0.615234375f, 0.5f}};
    // For the left eye the centre is 0.625 and the point 0.125 away, or 0.25 when half the
    // viewport counts as 1. The radial factor is 1 + 0.5 * 0.0625 = 1.03125, so green is 0.625 +
    // 0.125 * 1.03125 = 0.75390625. Red moves out by a further 1 + 0.25 * 0.0625, and blue keeps
    // half of green's distance.
    const Case cases[] = {
        {"left", vr::Eye_Left, 1.0f, {{0.75592041015625f, 0.5f}, {0.75390625f, 0.5f}, {0.689453125f, 0.5f}}},
        {"right", vr::Eye_Right, 1.0f, rightEye},
        {"left, zoom 0.5",
         vr::Eye_Left,
         0.5f,
         {{0.627960205078125f, 0.5f}, {0.626953125f, 0.5f}, {0.5947265625f, 0.5f}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LensParameters lens = Sample();
        // Zoom works about the middle of the viewport and not about the lens centre: green at 0.5
        // becomes 0.5 + 0.5 * 0.25390625 = 0.626953125.
        lens.zoom = c.zoom;
        ExpectChannelsEq(ComputeLensDistortion(lens, c.eye, 0.75f, 0.5f), c.expected);
    }
    // Any value other than the left eye's is computed as the right eye.
    for (int rawEye : {2, -1, 1000}) {
        SCOPED_TRACE(rawEye);
        ExpectChannelsEq(ComputeForRawEye(Sample(), rawEye, 0.75f, 0.5f), rightEye);
    }
}

TEST(ComputeLensDistortion, EveryParameterInPlay) {
    LensParameters lens{};
    lens.scale = 1.1f;
    lens.zoom = 0.9f;
    lens.k0 = 1.0f;
    lens.k1 = 0.24f;
    lens.k2 = 0.13f;
    lens.k3 = 0.07f;  // not K2: a swap of the two must show
    lens.centerOffsetX = 0.05f;
    lens.centerOffsetY = 0.02f;
    lens.red0 = 0.996f;
    lens.red1 = -0.004f;
    lens.blue0 = 1.014f;
    lens.blue1 = 0.003f;
    lens.aspect = 0.8f;
    // Worked out apart from this code, rounding every step to single precision.
    ExpectChannelsEq(
        ComputeLensDistortion(lens, vr::Eye_Left, 0.8f, 0.275f),
        {{0x1.a9fb42p-1f, 0x1.f92bp-3f}, {0x1.aae04p-1f, 0x1.f63be8p-3f}, {0x1.ad2c4ep-1f, 0x1.eeb318p-3f}});
    // With the stretch on, v falls below 0, to about -0.05 for red. Such positions are passed on
    // and not clamped to the viewport.
    lens.stretchVertical = 1;
    ExpectChannelsEq(
        ComputeLensDistortion(lens, vr::Eye_Right, 0.8f, 0.275f),
        {{0x1.cb2d68p-1f, -0x1.b6df2p-5f}, {0x1.ccc644p-1f, -0x1.d4ce8p-5f}, {0x1.d07a74p-1f, -0x1.0d1cfp-4f}});
}

TEST(ComputeLensDistortion, LensCentreIsAFixedPoint) {
    LensParameters lens = Sample();
    lens.k2 = 0.3f;
    lens.centerOffsetY = 0.125f;
    // The centre is at u = 0.5 + 0.125 for the left eye and 0.5 - 0.125 for the right, and at v =
    // 0.5 - 0.125 for both. At distance zero no radial or colour factor can move the point.
    ExpectChannelsEq(ComputeLensDistortion(lens, vr::Eye_Left, 0.625f, 0.375f), AllChannels(0.625f, 0.375f));
    ExpectChannelsEq(ComputeLensDistortion(lens, vr::Eye_Right, 0.375f, 0.375f), AllChannels(0.375f, 0.375f));
}

TEST(ComputeLensDistortion, NeutralLensIsTheIdentity) {
    LensParameters lens = Neutral();
    lens.centerOffsetX = 0.1f;
    lens.centerOffsetY = -0.05f;
    for (vr::EVREye eye : {vr::Eye_Left, vr::Eye_Right}) {
        SCOPED_TRACE(eye);
        ExpectChannelsEq(ComputeLensDistortion(lens, eye, 0.25f, 0.75f), AllChannels(0.25f, 0.75f));
        // The grid runs u from -0.5 to 1.5, past both sides of the viewport, and v from 0 to 1.
        // The offsets have no exact binary form, so taking the centre off and adding it back may
        // cost the last bits.
        for (int i = -4; i <= 12; ++i) {
            for (int j = 0; j <= 16; ++j) {
                const float u = static_cast<float>(i) * 0.125f;
                const float v = static_cast<float>(j) * 0.0625f;
                const vr::DistortionCoordinates_t out = ComputeLensDistortion(lens, eye, u, v);
                for (const float* channel : {out.rfRed, out.rfGreen, out.rfBlue}) {
                    EXPECT_NEAR(channel[0], u, 1e-6f);
                    EXPECT_NEAR(channel[1], v, 1e-6f);
                }
            }
        }
    }
}

TEST(ComputeLensDistortion, GeometryCases) {
    struct Case {
        const char* name;
        LensParameters lens;
        float u, v;
        float expectedU, expectedV;
    };
    LensParameters stretched = Neutral();
    stretched.stretchVertical = 1;
    LensParameters offsetY = Neutral();
    offsetY.centerOffsetY = 0.25f;
    LensParameters wide = Neutral();
    wide.scale = 2.0f;
    wide.aspect = 0.5f;
    // Points 0.25 from the centre end up 0.5 away: vertically with the stretch, on both axes with
    // scale 2. The aspect of 0.5 moves nothing here because this lens has no radial terms.
    const Case cases[] = {
        {"stretch doubles the vertical distance", stretched, 0.25f, 0.75f, 0.25f, 1.0f},
        {"stretch keeps the centre", stretched, 0.5f, 0.5f, 0.5f, 0.5f},
        {"vertical offset only moves the lens centre", offsetY, 0.5f, 0.5f, 0.5f, 0.5f},
        {"scale and aspect", wide, 0.75f, 0.75f, 1.0f, 1.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (vr::EVREye eye : {vr::Eye_Left, vr::Eye_Right}) {
            SCOPED_TRACE(eye);
            ExpectChannelsEq(ComputeLensDistortion(c.lens, eye, c.u, c.v), AllChannels(c.expectedU, c.expectedV));
        }
    }
}

TEST(ComputeLensDistortion, NonFiniteChannelFallsBackToTheViewportPoint) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();

    // An unfilled block: aspect 0 makes every coordinate NaN.
    for (vr::EVREye eye : {vr::Eye_Left, vr::Eye_Right}) {
        ExpectChannelsEq(ComputeLensDistortion(LensParameters{}, eye, 0.3f, 0.6f), AllChannels(0.3f, 0.6f));
    }
    // Only the vertical scale overflows: the channel's u alone is finite.
    LensParameters tall = Sample();
    // 4 * 3e38 is beyond the largest float, about 3.4e38. Although u stays finite, the channel
    // falls back as a pair and never mixes a computed u with a replaced v.
    tall.scale = 4.0f;
    tall.aspect = 3e38f;
    ExpectChannelsEq(ComputeLensDistortion(tall, vr::Eye_Left, 0.75f, 0.4f), AllChannels(0.75f, 0.4f));
    LensParameters infiniteZoom = Sample();
    infiniteZoom.zoom = inf;
    ExpectChannelsEq(ComputeLensDistortion(infiniteZoom, vr::Eye_Left, 0.75f, 0.4f), AllChannels(0.75f, 0.4f));

    // A bad factor of one channel leaves the other two as computed.
    const vr::DistortionCoordinates_t good = ComputeLensDistortion(Sample(), vr::Eye_Left, 0.75f, 0.4f);
    const Channels goodChannels{
        {good.rfRed[0], good.rfRed[1]}, {good.rfGreen[0], good.rfGreen[1]}, {good.rfBlue[0], good.rfBlue[1]}};
    // If the computed values already equalled the viewport point, the fallback below could not be
    // told from a normal result.
    ASSERT_NE(goodChannels.red[0], 0.75f);
    ASSERT_NE(goodChannels.blue[0], 0.75f);

    LensParameters badRed = Sample();
    badRed.red0 = nan;
    Channels expected = goodChannels;
    expected.red[0] = 0.75f;
    expected.red[1] = 0.4f;
    ExpectChannelsEq(ComputeLensDistortion(badRed, vr::Eye_Left, 0.75f, 0.4f), expected);

    LensParameters badBlue = Sample();
    // This factor is multiplied by the squared distance, so the point has to lie off the lens
    // centre for the infinity to come through.
    badBlue.blue1 = inf;
    expected = goodChannels;
    expected.blue[0] = 0.75f;
    expected.blue[1] = 0.4f;
    ExpectChannelsEq(ComputeLensDistortion(badBlue, vr::Eye_Left, 0.75f, 0.4f), expected);
}

}  // namespace
}  // namespace morvane
