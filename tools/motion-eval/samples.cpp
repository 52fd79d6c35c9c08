#include "tools/motion-eval/samples.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>

namespace morvane::motion {

const char* DeviceName(uint32_t device) {
    switch (device) {
        case kHmd:
            return "HMD";
        case kRight:
            return "right";
        case kLeft:
            return "left";
        default:
            return "?";
    }
}

const Program& ProgramOf(const Scene& scene, uint32_t device) {
    return device == kRight ? scene.right : device == kLeft ? scene.left : scene.hmd;
}

std::vector<Slot> MakeSlots(const Scene& scene, const Conditions& conditions) {
    std::mt19937_64 random(conditions.seed);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    std::normal_distribution<double> normal;
    const auto noise = [&](double sd) { return Vec3{normal(random) * sd, normal(random) * sd, normal(random) * sd}; };

    double duration = 0;
    for (uint32_t device = 0; device < kDeviceCount; ++device) {
        duration = std::max(duration, ProgramOf(scene, device).Duration());
    }
    const double period = 1.0 / conditions.rate;
    const auto count = static_cast<std::size_t>(std::ceil(duration / period)) + 1;
    std::vector<Slot> slots;
    slots.reserve(count);
    for (std::size_t k = 0; k < count; ++k) {
        Slot slot;
        slot.taken = static_cast<double>(k) * period;
        slot.write = slot.taken + 2.0 * conditions.jitter * unit(random);
        if (!slots.empty()) {
            slot.write = std::max(slot.write, slots.back().write);
        }
        const bool duplicate = !slots.empty() && unit(random) < conditions.duplicates;
        for (uint32_t device = 0; device < kDeviceCount; ++device) {
            const Program& program = ProgramOf(scene, device);
            const State truth = program.Truth(slot.taken);
            Written& written = slot.devices[device];
            written.q = truth.q * FromRotationVector(noise(conditions.angleNoise));
            written.p = truth.p + noise(conditions.positionNoise);
            if (duplicate) {
                written = slots.back().devices[device];
                written.flags |= kDuplicate;
                continue;
            }
            const Segment* segment = program.At(slot.taken);
            if (segment == nullptr || segment->kind != Kind::Hostile || slot.taken >= segment->end) {
                continue;
            }
            if (slot.taken >= segment->event && slot.taken < segment->event + kStallSeconds) {
                written.flags = kSkipped;
                continue;
            }
            const double u = unit(random);
            if (u < kFlippedShare) {
                written.q = Negated(written.q);
                written.flags = kFlipped;
            } else if (u < kFlippedShare + kLateShare && k >= kLateBy) {
                written = slots[k - kLateBy].devices[device];
                written.flags = kLate;
            } else if (u < kFlippedShare + kLateShare + kNonFiniteShare) {
                written.q.x = std::numeric_limits<double>::quiet_NaN();
                written.flags = kNonFinite;
            } else if (u < kFlippedShare + kLateShare + kNonFiniteShare + kAbsurdShare) {
                written.q =
                    AxisAngle({normal(random), normal(random), normal(random)}, 150 * kRadiansPerDegree) * written.q;
                written.p = written.p + Vec3{5, 0, 0};
                written.flags = kAbsurd;
            }
        }
        slots.push_back(slot);
    }
    return slots;
}

}  // namespace morvane::motion
