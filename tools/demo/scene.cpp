/*
 * Works out where the head and hands of the demo are at a fraction t of the run, and copies that
 * state into the provider block. SceneAt builds a whole Scene from t and kTimeline with no memory
 * of earlier calls, so moments can be computed in any order; WriteScene then stores it as angles
 * or as a quaternion, by the scene's mode. WriteSetup fills in the device, display and lens
 * figures, and the IPD is the one field both writers set. QuaternionOf and AnglesOf convert
 * between the block's angles and rotations in the runtime's frame.
 */
#include "tools/demo/scene.h"

#include <algorithm>
#include <cmath>

namespace morvane::demo {
namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kRadians = kPi / 180.0;

constexpr std::array<double, 3> kHeadPosition = {0.0, 1.7, 0.0};
// The hands circle in front of the body at hand height, mirrored.
constexpr std::array<double, 3> kRightCentre = {0.25, 1.1, -0.35};
constexpr std::array<double, 3> kLeftCentre = {-0.25, 1.1, -0.35};
constexpr double kHandRadius = 0.08;
constexpr double kHandTurns = 2.0;  // over the whole run
constexpr float kTrackpadRadius = 0.8f;

// Eases from 0 to 1 with zero slope at both ends, so the head starts and stops turning without a
// jerk. Expects p from 0 to 1; p = 0.25 gives 0.0625 * 2.5 = 0.15625.
double Smooth(double p) { return p * p * (3.0 - 2.0 * p); }

// The product turns by b first and then by a, so swapping the arguments gives a different
// rotation.
vr::HmdQuaternion_t Multiply(const vr::HmdQuaternion_t& a, const vr::HmdQuaternion_t& b) {
    return {a.w * b.w - a.x * b.x - a.y * b.y - a.z * b.z, a.w * b.x + a.x * b.w + a.y * b.z - a.z * b.y,
            a.w * b.y - a.x * b.z + a.y * b.w + a.z * b.x, a.w * b.z + a.x * b.y - a.y * b.x + a.z * b.w};
}

Angles HeadAt(double t) {
    const Timeline& line = kTimeline;
    if (line.eulerHead.Contains(t)) {
        const double p = line.eulerHead.Progress(t);
        // At p = 0.125 yaw is about 28.3 and pitch 8; at p = 0.25 yaw is 40 and pitch is back at
        // 0. Both are 0 at the end of the span, where the quaternion turn starts, so the head does
        // not jump when the mode changes.
        return {kSweepYaw * std::sin(2.0 * kPi * p), kSweepPitch * std::sin(4.0 * kPi * p), 0.0};
    }
    // Progress is clamped, so the head keeps its final pose after the span ends. At t = 0.3375
    // progress is 0.35, half of quaternionHold, which gives yaw -17.5 and pitch 3.
    const double turn = Smooth(std::min(1.0, line.quaternionHead.Progress(t) / line.quaternionHold));
    return {kTurnYaw * turn, kTurnPitch * turn, 0.0};
}

Hand HandAt(double t, const std::array<double, 3>& centre, double direction, bool left) {
    const Timeline& line = kTimeline;
    Hand hand;
    const double angle = direction * 2.0 * kPi * kHandTurns * t;
    hand.position = {centre[0] + kHandRadius * std::cos(angle), centre[1] + kHandRadius * std::sin(angle), centre[2]};

    if (line.buttons.Contains(t)) {
        // Each button has an equal share of the span and is held for the first three quarters of it.
        const double share = line.buttons.Progress(t) * static_cast<double>(kButtons.size());
        const auto index = static_cast<std::size_t>(share);
        // At t = 0.095 share is 0.5 and step 0 is held: 0x1 on the right hand, 0x8000 on the left.
        // At t = 0.13 share is about 0.89, in the released quarter. The bound on index keeps
        // ButtonAt inside kButtons should rounding bring share up to 5.
        if (index < kButtons.size() && share - static_cast<double>(index) < 0.75) {
            hand.buttons |= ButtonAt(index, left).bit;
        }
    }
    if (line.trackpad.Contains(t)) {
        const double thumb = 2.0 * kPi * 2.0 * line.trackpad.Progress(t);
        hand.axes[0] = kTrackpadRadius * static_cast<float>(std::cos(thumb));
        hand.axes[1] = kTrackpadRadius * static_cast<float>(std::sin(thumb));
        hand.buttons |= kButtons.back().bit;  // the thumb touches the pad
    }
    if (line.trigger.Contains(t)) {
        // At t = 0.575 progress is 0.375 and the trigger stands at 0.5; it reaches 1 at t = 0.65.
        // After the span it drops to 0, because hand starts out zeroed.
        hand.axes[2] = static_cast<float>(std::min(1.0, line.trigger.Progress(t) / 0.75));
    }
    return hand;
}

void WriteHand(const Hand& hand, ControllerTrackingData& record) {
    record.head.euler.yaw = 0.0;
    record.head.euler.pitch = 0.0;
    record.head.euler.roll = 0.0;
    std::copy(hand.position.begin(), hand.position.end(), record.head.position);
    // Set after the angles, for the reason given in WriteScene.
    record.head.mode = kModeEuler;
    record.buttons = hand.buttons;
    std::copy(hand.axes.begin(), hand.axes.end(), record.axes);
}

}  // namespace

// Needs end to be greater than begin, as it divides by their difference. In the span 0.25 to 0.50,
// t = 0.30 gives 0.2.
double Span::Progress(double t) const { return std::clamp((t - begin) / (end - begin), 0.0, 1.0); }

Scene SceneAt(double t) {
    const Timeline& line = kTimeline;
    Scene scene;
    // HeadAt must change over at the same t; it does as long as eulerHead ends where
    // quaternionHead begins.
    scene.quaternionMode = t >= line.quaternionHead.begin;
    scene.head = HeadAt(t);
    scene.headPosition = kHeadPosition;
    scene.right = HandAt(t, kRightCentre, 1.0, false);
    scene.left = HandAt(t, kLeftCentre, -1.0, true);
    scene.ipd = t >= line.newIpd ? kSecondIpd : kFirstIpd;
    scene.exitRequested = t >= line.exit;
    return scene;
}

void WriteSetup(ProviderData& block) {
    block.deviceFlags = kDeviceLeftController | kDeviceRightController;
    block.monitorHash = 0;  // no monitor's name hashes to 0 here: the default window applies
    block.secondsFromVsyncToPhotons = 0.011f;
    block.ipd = kFirstIpd;
    block.projectionX = 0.1f;
    block.projectionY = 0.1f;
    block.distortionScale = 1.0f;
    block.distortionZoom = 1.0f;
    block.distortionK0 = 1.0f;
    block.distortionK1 = 0.22f;
    block.distortionK2 = 0.24f;
    block.distortionK3 = 0.0f;
    block.lensCenterOffsetX = 0.0f;
    block.lensCenterOffsetY = 0.0f;
    block.chromaRed0 = 0.99f;
    block.chromaRed1 = 0.0f;
    block.chromaBlue0 = 1.01f;
    block.chromaBlue1 = 0.0f;
    block.distortionAspect = 1.0f;
    block.stretchVertical = 0;
    block.rotationSmoothing = 0.05f;
}

void WriteScene(const Scene& scene, ProviderData& block) {
    // The orientation first and the mode last: the tracking thread reads the
    // record at any moment, and the same bytes mean angles in one mode and a
    // quaternion in the other.
    HmdTrackingData& head = block.hmd;
    if (scene.quaternionMode) {
        head.rotation = ToBlockQuaternion(QuaternionOf(scene.head));
    } else {
        head.euler.yaw = scene.head.yaw;
        head.euler.pitch = scene.head.pitch;
        head.euler.roll = scene.head.roll;
    }
    std::copy(scene.headPosition.begin(), scene.headPosition.end(), head.position);
    head.mode = scene.quaternionMode ? kModeQuaternionBit : kModeEuler;

    WriteHand(scene.right, block.right);
    WriteHand(scene.left, block.left);
    block.ipd = scene.ipd;
    if (scene.exitRequested) {
        // Or-ed in so that the other status bits survive. Nothing here clears the bit, so a later
        // scene without the request does not withdraw it.
        block.statusFlags |= kStatusExitRequested;
    }
}

vr::HmdQuaternion_t QuaternionOf(const Angles& angles) {
    // Roll about Z first, then pitch about X, then yaw about Y; the runtime's
    // yaw turns left for positive angles, the block's turns right.
    const double yaw = -angles.yaw * kRadians;
    const double pitch = angles.pitch * kRadians;
    const double roll = angles.roll * kRadians;
    // A block yaw of 90 becomes -90 here, and qYaw is about (0.7071, 0, -0.7071, 0).
    const vr::HmdQuaternion_t qYaw = {std::cos(yaw / 2), 0.0, std::sin(yaw / 2), 0.0};
    const vr::HmdQuaternion_t qPitch = {std::cos(pitch / 2), std::sin(pitch / 2), 0.0, 0.0};
    const vr::HmdQuaternion_t qRoll = {std::cos(roll / 2), 0.0, 0.0, std::sin(roll / 2)};
    return Multiply(Multiply(qYaw, qPitch), qRoll);
}

Angles AnglesOf(const vr::HmdQuaternion_t& q) {
    const double norm = std::sqrt(q.w * q.w + q.x * q.x + q.y * q.y + q.z * q.z);
    // Written as a negation so that a NaN norm also ends here, giving zero angles.
    if (!(norm > 0.0)) {
        return {};
    }
    const double w = q.w / norm, x = q.x / norm, y = q.y / norm, z = q.z / norm;
    // Entries of the rotation matrix R = Ry(yaw) Rx(pitch) Rz(roll).
    const double r02 = 2.0 * (x * z + w * y);
    const double r22 = 1.0 - 2.0 * (x * x + y * y);
    const double r12 = 2.0 * (y * z - w * x);
    const double r10 = 2.0 * (x * y + w * z);
    const double r11 = 1.0 - 2.0 * (x * x + z * z);
    // Undoes QuaternionOf: r02 and r22 share the factor cos(pitch), which atan2 cancels, and so do
    // r10 and r11. At a pitch of 90 degrees either way that factor is 0, and yaw and roll can't be
    // told apart. The clamp keeps rounding from pushing asin out of its domain.
    return {-std::atan2(r02, r22) / kRadians, std::asin(std::clamp(-r12, -1.0, 1.0)) / kRadians,
            std::atan2(r10, r11) / kRadians};
}

double DegreesBetween(const vr::HmdQuaternion_t& a, const vr::HmdQuaternion_t& b) {
    const double na = std::sqrt(a.w * a.w + a.x * a.x + a.y * a.y + a.z * a.z);
    const double nb = std::sqrt(b.w * b.w + b.x * b.x + b.y * b.y + b.z * b.z);
    if (!(na > 0.0 && nb > 0.0)) {
        return 180.0;
    }
    // q and -q are the same rotation, hence the absolute value. Identity against a 90 degree yaw
    // gives 0.7071, whose acos is 45 degrees, doubled to 90.
    const double dot = std::fabs(a.w * b.w + a.x * b.x + a.y * b.y + a.z * b.z) / (na * nb);
    return 2.0 * std::acos(std::min(1.0, dot)) / kRadians;
}

}  // namespace morvane::demo
