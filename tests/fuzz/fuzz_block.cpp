// Arbitrary bytes as the companion's 512-byte block, read by the real driver
// through every path: start-up (device flags, monitor hash, IPD), the HMD's
// pose in every mode, both controllers' poses and inputs, vibrations, every
// display question, frames, and the bytes changing under a running driver.
// Input: the block as it is at Init, then a second block written while the
// devices are active, then the arguments of the haptic and display calls.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "tests/fuzz/session.h"

namespace {

using morvane::ProviderData;
using morvane::fuzz::Input;
using morvane::fuzz::Session;

void WriteBlock(ProviderData& block, Input& input) {
    uint8_t bytes[sizeof(ProviderData)];
    input.Bytes(bytes, sizeof bytes);
    std::memcpy(static_cast<void*>(&block), bytes, sizeof bytes);
}

// The HMD and controller poses with the record in each mode; `mode` is the
// one the bytes gave. Quaternion mode goes through the smoother: whatever the
// samples, what comes out is a rotation.
void PosesInEveryMode(Session& session, uint32_t given) {
    ProviderData& block = session.Block();
    for (uint32_t mode : {given, morvane::kModeEuler, morvane::kModeQuaternionBit, 2u, 0xFFFFFFFFu}) {
        block.hmd.mode = mode;
        block.left.head.mode = mode;
        block.right.head.mode = mode;
        session.RunFrame();
        for (std::size_t device = 0; device < session.DeviceCount(); ++device) {
            const auto which = static_cast<uint8_t>(device);
            const vr::DriverPose_t pose = session.Pose(which);
            if (session.IsHmd(which) && (mode & morvane::kModeQuaternionBit) != 0) {
                morvane::fuzz::CheckUnit(pose.qRotation);
            }
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    Input input(data, size);
    Session session;
    ProviderData& block = session.Block();
    WriteBlock(block, input);
    session.Init();
    session.ActivateAll();  // clears the records, as activation does

    WriteBlock(block, input);
    const uint32_t given = block.hmd.mode;
    const float amplitude = input.Value<float>();
    const float duration = input.Value<float>();
    const float frequency = input.Value<float>();
    for (uint8_t which = 0; which < 4; ++which) {
        session.QueueHaptic(which, amplitude, duration, frequency);
    }
    PosesInEveryMode(session, given);
    session.AskDisplay(input);
    session.DeactivateAll();
    session.Cleanup();
    return 0;
}
