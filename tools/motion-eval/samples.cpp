/*
 * Draws each slot's timing, noise and spoils from one seeded generator, then turns those draws
 * into the poses to be written. MakeSlots fills the slots in order and realises each at its
 * planned moment. Realise can run again with the moment a sample was really taken: the draws stay
 * and only the truth beneath them changes. Duplicates and late samples copy earlier slots, so
 * slots must be realised in ascending order.
 */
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
    const auto draw = [&](double sd) { return Vec3{normal(random) * sd, normal(random) * sd, normal(random) * sd}; };

    double duration = 0;
    for (uint32_t device = 0; device < kDeviceCount; ++device) {
        duration = std::max(duration, ProgramOf(scene, device).Duration());
    }
    const double period = 1.0 / conditions.rate;
    // The last slot falls at or past the end of the longest program: 1.005 s at 90/s gives
    // ceil(90.45) + 1 = 92 slots, the last taken at 91/90 = 1.011 s.
    const auto count = static_cast<std::size_t>(std::ceil(duration / period)) + 1;
    std::vector<Slot> slots;
    slots.reserve(count);
    for (std::size_t k = 0; k < count; ++k) {
        Slot slot;
        slot.taken = static_cast<double>(k) * period;
        slot.delay = 2.0 * conditions.jitter * unit(random);
        slot.write = slot.due = slot.taken + slot.delay;
        // One draw for the whole slot, so the three devices repeat together; slot 0 has nothing to
        // repeat.
        const bool duplicate = k > 0 && unit(random) < conditions.duplicates;
        for (uint32_t device = 0; device < kDeviceCount; ++device) {
            Draw& d = slot.draws[device];
            d.angle = draw(conditions.angleNoise);
            d.position = draw(conditions.positionNoise);
            d.absurdAxis = draw(1.0);
            Written& written = slot.devices[device];
            if (duplicate) {
                written.flags = kDuplicate;
                continue;
            }
            const Segment* segment = ProgramOf(scene, device).At(slot.taken);
            // At() still returns the last segment once a program is over; the test against its end
            // keeps a shorter program from spoiling samples while a longer one runs on.
            if (segment == nullptr || segment->kind != Kind::Hostile || slot.taken >= segment->end) {
                continue;
            }
            if (slot.taken >= segment->event && slot.taken < segment->event + kStallSeconds) {
                written.flags = kSkipped;
                continue;
            }
            // One draw picks at most one spoil by running totals. From slot 3 on: below 0.10
            // flipped, below 0.15 late, below 0.18 NaN, below 0.21 absurd, otherwise untouched.
            const double u = unit(random);
            if (u < kFlippedShare) {
                written.flags = kFlipped;
            } else if (u < kFlippedShare + kLateShare && k >= kLateBy) {
                written.flags = kLate;
            } else if (u < kFlippedShare + kLateShare + kNonFiniteShare) {
                written.flags = kNonFinite;
            } else if (u < kFlippedShare + kLateShare + kNonFiniteShare + kAbsurdShare) {
                written.flags = kAbsurd;
            }
        }
        slots.push_back(slot);
        Realise(scene, slots, k, slot.taken);
    }
    return slots;
}

void Realise(const Scene& scene, std::vector<Slot>& slots, std::size_t k, double taken) {
    Slot& slot = slots[k];
    slot.taken = taken;
    for (uint32_t device = 0; device < kDeviceCount; ++device) {
        Written& written = slot.devices[device];
        const Draw& d = slot.draws[device];
        const uint8_t flags = written.flags;
        if ((flags & kDuplicate) != 0 && k > 0) {
            written = slots[k - 1].devices[device];
            // The copied bytes keep the flags that describe them. kDuplicate is set again so that
            // a second Realise takes this branch too.
            written.flags = static_cast<uint8_t>((written.flags & ~kMissed) | kDuplicate);
            continue;
        }
        if ((flags & kLate) != 0 && k >= kLateBy) {
            written = slots[k - kLateBy].devices[device];
            written.flags = kLate;
            continue;
        }
        const State truth = ProgramOf(scene, device).Truth(taken);
        // Multiplied on the right, the noise turns about the device's own axes; the position noise
        // is along the world's.
        written.q = truth.q * FromRotationVector(d.angle);
        written.p = truth.p + d.position;
        if ((flags & kFlipped) != 0) {
            written.q = Negated(written.q);
        } else if ((flags & kNonFinite) != 0) {
            written.q.x = std::numeric_limits<double>::quiet_NaN();
        } else if ((flags & kAbsurd) != 0) {
            written.q = AxisAngle(d.absurdAxis, 150 * kRadiansPerDegree) * written.q;
            written.p = written.p + Vec3{5, 0, 0};
        }
    }
}

}  // namespace morvane::motion
