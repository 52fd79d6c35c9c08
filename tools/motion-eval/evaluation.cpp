#include "tools/motion-eval/evaluation.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace morvane::motion {
namespace {

constexpr double kDegrees = 1.0 / kRadiansPerDegree;

Quat Q(const vr::HmdQuaternion_t& q) { return {q.w, q.x, q.y, q.z}; }
Vec3 V(const double (&v)[3]) { return {v[0], v[1], v[2]}; }

// The newest pose pushed at or before `t`; null before the first.
const Pushed* NewestBy(const std::vector<Pushed>& poses, double t) {
    auto after = std::upper_bound(poses.begin(), poses.end(), t,
                                  [](double time, const Pushed& pushed) { return time < pushed.at; });
    return after == poses.begin() ? nullptr : &*(after - 1);
}

// The errors of the poses pushed in [from, to] shown `h` after their push.
Errors ErrorsOver(const std::vector<Pushed>& poses, const Program& program, double from, double to, double h) {
    Errors errors;
    for (const Pushed& pushed : poses) {
        if (pushed.at < from || pushed.at > to) {
            continue;
        }
        const State shown = ShownAfterPush(pushed.pose, h);
        const State truth = program.Truth(pushed.at + h);
        errors.angle.push_back(AngleBetween(shown.q, truth.q) * kDegrees);
        errors.position.push_back(Norm(shown.p - truth.p) * 1000.0);
    }
    return errors;
}

bool Finite(const vr::DriverPose_t& pose) {
    const double* values[] = {&pose.poseTimeOffset,
                              &pose.qWorldFromDriverRotation.w,
                              &pose.qWorldFromDriverRotation.x,
                              &pose.qWorldFromDriverRotation.y,
                              &pose.qWorldFromDriverRotation.z,
                              &pose.qDriverFromHeadRotation.w,
                              &pose.qDriverFromHeadRotation.x,
                              &pose.qDriverFromHeadRotation.y,
                              &pose.qDriverFromHeadRotation.z,
                              &pose.qRotation.w,
                              &pose.qRotation.x,
                              &pose.qRotation.y,
                              &pose.qRotation.z};
    for (const double* value : values) {
        if (!std::isfinite(*value)) {
            return false;
        }
    }
    const double* vectors[] = {pose.vecWorldFromDriverTranslation,
                               pose.vecDriverFromHeadTranslation,
                               pose.vecPosition,
                               pose.vecVelocity,
                               pose.vecAcceleration,
                               pose.vecAngularVelocity,
                               pose.vecAngularAcceleration};
    for (const double* vector : vectors) {
        for (int i = 0; i < 3; ++i) {
            if (!std::isfinite(vector[i])) {
                return false;
            }
        }
    }
    return true;
}

// The motion fields the setting governs are all zero bytes.
bool MotionFieldsZero(const vr::DriverPose_t& pose) {
    const vr::DriverPose_t zero{};
    return std::memcmp(&pose.poseTimeOffset, &zero.poseTimeOffset, sizeof pose.poseTimeOffset) == 0 &&
           std::memcmp(pose.vecVelocity, zero.vecVelocity, sizeof pose.vecVelocity) == 0 &&
           std::memcmp(pose.vecAcceleration, zero.vecAcceleration, sizeof pose.vecAcceleration) == 0 &&
           std::memcmp(pose.vecAngularVelocity, zero.vecAngularVelocity, sizeof pose.vecAngularVelocity) == 0 &&
           std::memcmp(pose.vecAngularAcceleration, zero.vecAngularAcceleration, sizeof pose.vecAngularAcceleration) ==
               0;
}

// When slot k's write ended; a slot not written at all (a stall of every
// device) counts at the moment it was due.
double WriteEnd(const RunRecord& record, std::size_t k) {
    return record.written[k] >= 0 ? record.written[k] : record.slots[k].write;
}

}  // namespace

State Extrapolate(const vr::DriverPose_t& pose, double seconds) {
    const Vec3 omega = V(pose.vecAngularVelocity);
    return {Q(pose.qRotation) * FromRotationVector(omega * seconds),
            V(pose.vecPosition) + V(pose.vecVelocity) * seconds};
}

State ShownAfterPush(const vr::DriverPose_t& pose, double h) { return Extrapolate(pose, h - pose.poseTimeOffset); }

Stat Summarise(std::vector<double> values) {
    Stat stat;
    stat.count = values.size();
    if (values.empty()) {
        return stat;
    }
    double sum = 0;
    for (double value : values) {
        sum += value * value;
    }
    stat.rms = std::sqrt(sum / static_cast<double>(values.size()));
    std::sort(values.begin(), values.end());
    // The nearest rank.
    const auto rank = static_cast<std::size_t>(std::ceil(0.95 * static_cast<double>(values.size())));
    stat.p95 = values[std::max<std::size_t>(rank, 1) - 1];
    stat.max = values.back();
    return stat;
}

std::vector<Pushed> OfDevice(const std::vector<Pushed>& poses, uint32_t device) {
    std::vector<Pushed> mine;
    for (const Pushed& pushed : poses) {
        if (pushed.device == device) {
            mine.push_back(pushed);
        }
    }
    std::stable_sort(mine.begin(), mine.end(), [](const Pushed& a, const Pushed& b) { return a.at < b.at; });
    return mine;
}

Errors KindErrors(const std::vector<Pushed>& poses, const Program& program, uint32_t device, Kind kind, double h) {
    Errors errors;
    const std::vector<Pushed> mine = OfDevice(poses, device);
    for (const Segment& segment : program.Segments()) {
        if (segment.kind == kind) {
            Errors found = ErrorsOver(mine, program, segment.scoreFrom, segment.end - h, h);
            errors.angle.insert(errors.angle.end(), found.angle.begin(), found.angle.end());
            errors.position.insert(errors.position.end(), found.position.begin(), found.position.end());
        }
    }
    return errors;
}

std::vector<Pushed> OutsideStalls(const std::vector<Pushed>& poses, const RunRecord& record, uint32_t device) {
    const double interval = record.slots.size() > 1 ? record.slots[1].due - record.slots[1].delay : 0.0;
    const double quiet = std::min(1.5 * interval, 0.05);
    // When each new sample's write ended (duplicates change no byte), and
    // the position it wrote.
    std::vector<double> writes;
    std::vector<Vec3> positions;
    for (std::size_t k = 0; k < record.slots.size(); ++k) {
        if (record.written[k] >= 0 &&
            (record.slots[k].devices[device].flags & (kDuplicate | kSkipped | kMissed)) == 0) {
            writes.push_back(record.written[k]);
            positions.push_back(record.slots[k].devices[device].p);
        }
    }
    // A write this shortly before the push may have ended after the read
    // the pose was built from: the driver's newest sample is the one before.
    constexpr double kUnseen = 0.00025;
    constexpr std::size_t kLookBack = 64;
    std::vector<Pushed> kept;
    for (const Pushed& pushed : OfDevice(poses, device)) {
        const auto after = std::upper_bound(writes.begin(), writes.end(), pushed.at - kUnseen);
        if (after == writes.begin() || pushed.at - *(after - 1) > quiet) {
            continue;
        }
        // A pose without velocity built from an older sample than the
        // newest written: the driver had not read the newest yet (a thread
        // held up on a busy machine), and the sample it had was past the
        // stall limit, so its zero is the stall rule's, as E5 wants it.
        const vr::DriverPose_t& pose = pushed.pose;
        const bool still = Norm(V(pose.vecAngularVelocity)) == 0 && Norm(V(pose.vecVelocity)) == 0;
        if (still) {
            const Vec3 at = V(pose.vecPosition);
            const std::size_t newest = static_cast<std::size_t>(after - writes.begin()) - 1;
            bool stale = false;
            for (std::size_t back = 0; back < std::min(kLookBack, newest + 1); ++back) {
                const std::size_t k = newest - back;
                if (positions[k].x == at.x && positions[k].y == at.y && positions[k].z == at.z) {
                    stale = back > 0 && pushed.at - writes[k] > quiet;
                    break;
                }
            }
            if (stale) {
                continue;
            }
        }
        kept.push_back(pushed);
    }
    return kept;
}

KindScore ScoreKind(const std::vector<Pushed>& on, const std::vector<Pushed>& off, const Scene& scene,
                    const std::vector<uint32_t>& devices, Kind kind, const RunRecord& record) {
    KindScore score;
    score.kind = kind;
    {
        const double h = kHorizons[kCheckedHorizon];
        std::vector<double> withEstimate, withZero;
        for (uint32_t device : devices) {
            const Program& program = ProgramOf(scene, device);
            for (auto [poses, errors] :
                 {std::pair<const std::vector<Pushed>*, std::vector<double>*>{&on, &withEstimate}, {&off, &withZero}}) {
                const std::vector<double> found =
                    KindErrors(OutsideStalls(*poses, record, device), program, device, kind, h).angle;
                errors->insert(errors->end(), found.begin(), found.end());
            }
        }
        score.fedAngle = Summarise(withEstimate);
        score.fedZeroAngle = Summarise(withZero);
    }
    for (std::size_t i = 0; i < kHorizons.size(); ++i) {
        Errors withEstimate, withZero;
        for (uint32_t device : devices) {
            for (auto [poses, errors] :
                 {std::pair<const std::vector<Pushed>*, Errors*>{&on, &withEstimate}, {&off, &withZero}}) {
                Errors found = KindErrors(*poses, ProgramOf(scene, device), device, kind, kHorizons[i]);
                errors->angle.insert(errors->angle.end(), found.angle.begin(), found.angle.end());
                errors->position.insert(errors->position.end(), found.position.begin(), found.position.end());
            }
        }
        score.angle[i] = Summarise(withEstimate.angle);
        score.position[i] = Summarise(withEstimate.position);
        score.zeroAngle[i] = Summarise(withZero.angle);
        score.zeroPosition[i] = Summarise(withZero.position);
    }
    return score;
}

Stillness ScoreStillness(const std::vector<Pushed>& on, const std::vector<Pushed>& off, const Program& program,
                         uint32_t device) {
    Stillness stillness;
    const double h = kHorizons[kCheckedHorizon];
    const std::vector<Pushed> mineOn = OfDevice(on, device);
    const std::vector<Pushed> mineOff = OfDevice(off, device);
    for (const Segment& segment : program.Segments()) {
        if (segment.kind != Kind::Still) {
            continue;
        }
        double sums[4] = {};
        std::size_t frames = 0;
        State last[2];
        bool haveLast = false;
        for (double frame = segment.scoreFrom; frame + h <= segment.end; frame += kFrameInterval) {
            const Pushed* newest[2] = {NewestBy(mineOn, frame), NewestBy(mineOff, frame)};
            if (newest[0] == nullptr || newest[1] == nullptr) {
                continue;
            }
            State shown[2];
            for (int i = 0; i < 2; ++i) {
                // Shown at frame + h: that far past the push, plus the time since the push.
                shown[i] = ShownAfterPush(newest[i]->pose, frame + h - newest[i]->at);
            }
            if (haveLast) {
                for (int i = 0; i < 2; ++i) {
                    const double angle = AngleBetween(last[i].q, shown[i].q) * kDegrees;
                    const double position = Norm(last[i].p - shown[i].p) * 1000.0;
                    sums[2 * i] += angle * angle;
                    sums[2 * i + 1] += position * position;
                }
                ++frames;
            }
            last[0] = shown[0];
            last[1] = shown[1];
            haveLast = true;
        }
        if (frames > 0) {
            const auto n = static_cast<double>(frames);
            stillness.frames += frames;
            stillness.angle = std::sqrt(sums[0] / n);
            stillness.position = std::sqrt(sums[1] / n);
            stillness.zeroAngle = std::sqrt(sums[2] / n);
            stillness.zeroPosition = std::sqrt(sums[3] / n);
        }
    }
    return stillness;
}

StopScore ScoreStop(const std::vector<Pushed>& on, const std::vector<Pushed>& off, const Program& program,
                    uint32_t device, const RunRecord& record) {
    StopScore score;
    const double h = kHorizons[kCheckedHorizon];
    const auto found = std::find_if(program.Segments().begin(), program.Segments().end(),
                                    [](const Segment& segment) { return segment.kind == Kind::Stop; });
    if (found == program.Segments().end()) {
        return score;
    }
    const Segment& stop = *found;
    // A sample taken just after the stop sits about where the motion would
    // have put it: no estimate can tell the stop from it. One taken a whole
    // interval, and at least kStopShows, after the stop is that far short of
    // the motion (1° at 200°/s), above the noise; from its write on the
    // shown pose may not go past the resting orientation.
    // It must also be the second new sample from the stop on: one alone
    // after a missed or repeated write gives only the mean rate since the
    // last sample in motion, which no estimate can tell from a slowing.
    const double interval = record.slots.size() > 1 ? record.slots[1].due - record.slots[1].delay : 0.0;
    const double shows = std::max(interval, kStopShows);
    double firstSeen = -1;
    int atRest = 0;
    for (std::size_t k = 0; k < record.slots.size(); ++k) {
        if (record.written[k] < 0 || (record.slots[k].devices[device].flags & (kSkipped | kDuplicate | kMissed)) != 0 ||
            record.slots[k].taken < stop.event) {
            continue;
        }
        if (++atRest >= 2 && record.slots[k].taken >= stop.event + shows) {
            firstSeen = record.written[k];
            break;
        }
    }
    if (firstSeen < 0) {
        return score;
    }
    score.found = true;
    score.rate = stop.rate;
    score.firstSeenAfter = firstSeen - stop.event;
    const Quat rest = program.Truth(stop.event).q;
    // The stop's rotation is about the world's +y.
    const Vec3 axis{0, 1, 0};
    std::vector<double> settle, settleZero;
    for (const Pushed& pushed : OfDevice(on, device)) {
        if (pushed.at < firstSeen || pushed.at > stop.end - h) {
            continue;
        }
        const Quat shown = ShownAfterPush(pushed.pose, h).q;
        const double past = Dot(RotationVector(shown * Conjugate(rest)), axis) * kDegrees;
        score.overshoot = std::max(score.overshoot, past);
        if (pushed.at >= stop.event + 0.1) {
            settle.push_back(AngleBetween(shown, program.Truth(pushed.at + h).q) * kDegrees);
        }
    }
    for (const Pushed& pushed : OfDevice(off, device)) {
        if (pushed.at >= stop.event + 0.1 && pushed.at <= stop.end - h) {
            settleZero.push_back(AngleBetween(ShownAfterPush(pushed.pose, h).q, program.Truth(pushed.at + h).q) *
                                 kDegrees);
        }
    }
    score.settleError = Summarise(settle).p95;
    score.settleZeroP95 = Summarise(settleZero).p95;
    return score;
}

std::vector<FrameScore> ScoreFrames(const std::vector<Pushed>& on, const std::vector<Pushed>& off, const Scene& scene,
                                    const RunRecord& record) {
    std::vector<FrameScore> scores;
    const double h = kHorizons[kCheckedHorizon];
    for (uint32_t device = 0; device < kDeviceCount; ++device) {
        // Poses pushed when the newest sample is 1.5 intervals old must carry no
        // velocity (E5's rule); they say nothing of the frame of one.
        const Program& program = ProgramOf(scene, device);
        const std::vector<Pushed> mineOn = OutsideStalls(on, record, device);
        const std::vector<Pushed> mineOff = OutsideStalls(off, record, device);
        for (const Segment& segment : program.Segments()) {
            if (segment.kind != Kind::Frame) {
                continue;
            }
            const Stat estimate = Summarise(ErrorsOver(mineOn, program, segment.scoreFrom, segment.end - h, h).angle);
            const Stat zero = Summarise(ErrorsOver(mineOff, program, segment.scoreFrom, segment.end - h, h).angle);
            std::size_t stalled = 0;
            for (const Pushed& pushed : OfDevice(on, device)) {
                stalled += pushed.at >= segment.scoreFrom && pushed.at <= segment.end - h ? 1 : 0;
            }
            scores.push_back({segment.label, device, estimate.count, stalled - estimate.count, estimate.rms, zero.rms,
                              segment.rate * h * kDegrees});
        }
    }
    return scores;
}

ThrowScore ScoreThrow(const std::vector<Pushed>& on, const Program& program, uint32_t device, const RunRecord& record) {
    ThrowScore score;
    const auto found = std::find_if(program.Segments().begin(), program.Segments().end(),
                                    [](const Segment& segment) { return segment.kind == Kind::Throw; });
    if (found == program.Segments().end()) {
        return score;
    }
    const std::vector<Pushed> mine = OutsideStalls(on, record, device);
    const Pushed* read = nullptr;
    for (const Pushed& pushed : mine) {
        if (read == nullptr || std::fabs(pushed.at - found->event) < std::fabs(read->at - found->event)) {
            read = &pushed;
        }
    }
    if (read == nullptr) {
        return score;
    }
    // Against the hand at the pose's own time (its push plus its time
    // offset): at the release for the release's own pose, a frame earlier
    // or later when a stall took that one.
    const Vec3 truth = program.Velocity(read->at + read->pose.poseTimeOffset);
    const Vec3 velocity = V(read->pose.vecVelocity);
    score.found = true;
    score.trueSpeed = Norm(truth);
    score.speed = Norm(velocity);
    score.speedError = std::fabs(score.speed - score.trueSpeed) / score.trueSpeed;
    const double cosine = score.speed > 0 ? Dot(truth, velocity) / (score.trueSpeed * score.speed) : -1.0;
    score.directionError = std::acos(std::clamp(cosine, -1.0, 1.0)) * kDegrees;
    score.poseAge = found->event - read->at;
    return score;
}

Robustness ScoreRobustness(const std::vector<Pushed>& on, const RunRecord& record, const Conditions& conditions,
                           double margin) {
    Robustness robustness;
    robustness.margin = margin;
    for (const Pushed& pushed : on) {
        ++robustness.poses;
        if (!Finite(pushed.pose)) {
            ++robustness.nonFinite;
            continue;
        }
        robustness.largestAngularSpeed =
            std::max(robustness.largestAngularSpeed, Norm(V(pushed.pose.vecAngularVelocity)));
        robustness.largestSpeed = std::max(robustness.largestSpeed, Norm(V(pushed.pose.vecVelocity)));
    }
    const double quiet = std::min(1.5 / conditions.rate, 0.05);
    for (uint32_t device = 0; device < kDeviceCount; ++device) {
        const std::vector<Pushed> mine = OfDevice(on, device);
        const std::size_t n = record.slots.size();
        for (std::size_t k = 1; k < n; ++k) {
            const bool skipped = (record.slots[k].devices[device].flags & kSkipped) != 0;
            const bool before = (record.slots[k - 1].devices[device].flags & kSkipped) != 0;
            if (!skipped || before || record.written[k - 1] < 0) {
                continue;
            }
            std::size_t next = k;
            while (next < n && (record.slots[next].devices[device].flags & kSkipped) != 0) {
                ++next;
            }
            const double from = record.written[k - 1] + quiet + margin;
            const double to = next < n && record.written[next] >= 0 ? record.written[next] : record.slots[n - 1].write;
            for (const Pushed& pushed : mine) {
                if (pushed.at < from || pushed.at >= to) {
                    continue;
                }
                ++robustness.stallPoses;
                if (Norm(V(pushed.pose.vecAngularVelocity)) != 0 || Norm(V(pushed.pose.vecVelocity)) != 0) {
                    ++robustness.stallMoving;
                }
            }
        }
    }
    return robustness;
}

vr::DriverPose_t PlainPose(const Quat& q, const Vec3& p) {
    vr::DriverPose_t pose{};
    std::memset(&pose, 0, sizeof pose);
    pose.qWorldFromDriverRotation.w = 1;
    pose.qDriverFromHeadRotation.w = 1;
    pose.qRotation = {q.w, q.x, q.y, q.z};
    pose.vecPosition[0] = p.x;
    pose.vecPosition[1] = p.y;
    pose.vecPosition[2] = p.z;
    pose.result = vr::TrackingResult_Running_OK;
    pose.poseIsValid = true;
    pose.deviceIsConnected = true;
    return pose;
}

OffCheck CheckOff(const std::vector<Pushed>& off, const RunRecord& record) {
    OffCheck check;
    const std::size_t n = record.slots.size();
    // Until the first write the record is the one activation cleared (the
    // first slots may have been missed).
    const auto firstWrite =
        std::find_if(record.written.begin(), record.written.end(), [](double written) { return written >= 0; });
    if (firstWrite == record.written.end()) {
        return check;
    }
    const double from = *firstWrite + 0.002;
    // A pose may be built a while before its push on a busy machine (a
    // thread preempted between the read and the call): its words may come
    // from any sample written this long before the push.
    constexpr double kReadBeforePush = 0.05;
    const auto mismatch = [&check](const Pushed& pushed, const char* what) {
        if (check.mismatched++ == 0) {
            char text[256];
            std::snprintf(text, sizeof text, "%s pose pushed at %.4f s: %s", DeviceName(pushed.device), pushed.at,
                          what);
            check.first = text;
        }
    };
    for (const Pushed& pushed : off) {
        if (pushed.at < from) {
            continue;
        }
        if (pushed.device >= kDeviceCount) {
            ++check.poses;
            mismatch(pushed, "a device the driver does not have");
            continue;
        }
        if (!MotionFieldsZero(pushed.pose)) {
            ++check.poses;
            mismatch(pushed, "a velocity, acceleration or time offset is not zero");
            continue;
        }
        // The slots written by the push, and the one after (a write under
        // way). By the times the writes ended: a companion thread that was
        // held up writes later than it meant to.
        std::size_t low = 0, high = n;  // the first slot whose write ended after the push
        while (low < high) {
            const std::size_t middle = low + (high - low) / 2;
            if (WriteEnd(record, middle) <= pushed.at) {
                low = middle + 1;
            } else {
                high = middle;
            }
        }
        const std::size_t newest = low > 0 ? low - 1 : 0;
        const std::size_t last = std::min(newest + 1, n - 1);
        std::size_t first = newest;
        while (first > 0 && WriteEnd(record, first - 1) >= pushed.at - kReadBeforePush) {
            --first;
        }
        // Flipped and non-finite samples, and stalls, the driver handles as
        // it does with or without the setting: there only the motion fields.
        bool hostile = false;
        for (std::size_t k = first; k <= last; ++k) {
            hostile |= (record.slots[k].devices[pushed.device].flags & (kFlipped | kNonFinite | kSkipped)) != 0;
        }
        if (hostile) {
            ++check.hostile;
            continue;
        }
        std::vector<const Written*> candidates;
        for (std::size_t k = last + 1; k-- > first;) {
            candidates.push_back(&record.slots[k].devices[pushed.device]);
        }
        ++check.poses;
        const vr::DriverPose_t& pose = pushed.pose;
        vr::DriverPose_t expected = PlainPose({}, {});
        // Each word of the orientation and position from one of the candidates.
        const double* got[7] = {&pose.qRotation.w,    &pose.qRotation.x,    &pose.qRotation.y,   &pose.qRotation.z,
                                &pose.vecPosition[0], &pose.vecPosition[1], &pose.vecPosition[2]};
        const auto value = [](const Written& sample, int word) {
            const double values[7] = {sample.q.w, sample.q.x, sample.q.y, sample.q.z,
                                      sample.p.x, sample.p.y, sample.p.z};
            return values[word];
        };
        bool stale = false;
        // Whether `got` is word `word` of a candidate, or else of an older sample.
        const auto matches = [&](int word, double read) {
            for (const Written* candidate : candidates) {
                const double v = value(*candidate, word);
                if (std::memcmp(&v, &read, sizeof v) == 0) {
                    return true;
                }
            }
            // Slower, and rare: a sample older still (a thread held up for
            // longer, as under a sanitizer). Still a written sample's bytes.
            for (std::size_t k = first; k-- > 0;) {
                const double v = value(record.slots[k].devices[pushed.device], word);
                if (std::memcmp(&v, &read, sizeof v) == 0) {
                    stale = true;
                    return true;
                }
            }
            return false;
        };
        bool matched[7] = {};
        for (int word = 0; word < 7; ++word) {
            matched[word] = matches(word, *got[word]);
        }
        const bool position = matched[4] && matched[5] && matched[6];
        bool orientation = matched[0] && matched[1] && matched[2] && matched[3];
        const Quat shown{pose.qRotation.w, pose.qRotation.x, pose.qRotation.y, pose.qRotation.z};
        if (!orientation && pushed.device == kHmd) {
            // The HMD's smoother keeps to the hemisphere of its last output
            // (the shorter arc), so after a jump it may give every sample
            // negated: the same rotation.
            const Quat negated = Negated(shown);
            orientation =
                matches(0, negated.w) && matches(1, negated.x) && matches(2, negated.y) && matches(3, negated.z);
            check.negated += orientation ? 1 : 0;
        }
        if (!orientation && pushed.device == kHmd) {
            // A read torn between two writes is no unit quaternion, and the
            // HMD's smoother scales what it takes to unit length.
            const auto near = [](const Quat& a, const Quat& b) {
                return std::fabs(a.w - b.w) < 1e-12 && std::fabs(a.x - b.x) < 1e-12 && std::fabs(a.y - b.y) < 1e-12 &&
                       std::fabs(a.z - b.z) < 1e-12;
            };
            for (std::size_t i = 0; i + 1 < candidates.size() && !orientation; ++i) {
                const Quat older = candidates[i + 1]->q;
                const Quat newer = candidates[i]->q;
                for (int mask = 1; mask < 15 && !orientation; ++mask) {
                    const Quat mix = Normalised(Quat{(mask & 1) ? newer.w : older.w, (mask & 2) ? newer.x : older.x,
                                                     (mask & 4) ? newer.y : older.y, (mask & 8) ? newer.z : older.z});
                    orientation = near(mix, shown) || near(Negated(mix), shown);
                }
            }
            check.torn += orientation ? 1 : 0;
        }
        check.stale += stale ? 1 : 0;
        // The words are the pose's own once matched; the rest must be the plain pose's.
        if (orientation) {
            expected.qRotation = pose.qRotation;
        }
        if (position) {
            std::memcpy(expected.vecPosition, pose.vecPosition, sizeof pose.vecPosition);
        }
        if (!orientation || !position) {
            // Where the first word that matched no candidate comes from, if from any slot at all.
            static const char* const kWordNames[7] = {"q.w", "q.x", "q.y", "q.z", "p.x", "p.y", "p.z"};
            int word = 0;
            while (word < 6 && (matched[word] || (word < 4 && orientation))) {
                ++word;
            }
            std::string where = "no slot";
            for (std::size_t k = 0; k < n; ++k) {
                const double v = value(record.slots[k].devices[pushed.device], word);
                if (std::memcmp(&v, got[word], sizeof v) == 0) {
                    where = "slot " + std::to_string(k);
                    break;
                }
            }
            const std::string what = std::string(kWordNames[word]) + " is none of slots " + std::to_string(first) +
                                     " to " + std::to_string(last) + ", written around the push; it is " + where + "'s";
            mismatch(pushed, what.c_str());
            continue;
        }
        if (std::memcmp(&expected, &pose, sizeof pose) != 0) {
            mismatch(pushed, "a fixed field differs from the plain pose");
        }
    }
    return check;
}

bool EstimatePresent(const std::vector<Pushed>& on, const Scene& scene) {
    for (const Pushed& pushed : on) {
        const Segment* segment = ProgramOf(scene, pushed.device).At(pushed.at);
        if (segment != nullptr && segment->kind != Kind::Still && pushed.at >= segment->scoreFrom &&
            Norm(V(pushed.pose.vecAngularVelocity)) > 0) {
            return true;
        }
    }
    return false;
}

}  // namespace morvane::motion
