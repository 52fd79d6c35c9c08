// Arbitrary sequences of runtime calls and companion writes against the real
// driver: every lifecycle call in any order (Init twice, Cleanup before Init,
// frames before Init, double activation, deactivation first, standby, unload
// without Cleanup), device calls from the runtime, events, haptic requests,
// display questions and writes anywhere in the block between them. Each
// input byte picks a call; some calls take their arguments from the bytes
// after it.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "tests/fuzz/session.h"

namespace {

using morvane::ProviderData;
using morvane::fuzz::Input;
using morvane::fuzz::Session;

enum Call : uint8_t {
    kInit,
    kCleanup,
    kRunFrame,
    kStandby,
    kReload,
    kActivate,
    kDeactivate,
    kActivateAll,
    kDeactivateAll,
    kDeviceStandby,
    kPose,
    kDebugRequest,
    kDisplay,
    kHaptic,
    kEvent,
    kWriteBlock,
    kCallCount
};

// Eight bytes at an offset of the block, the device flags and modes included.
void WriteBlock(ProviderData& block, Input& input) {
    const std::size_t offset = input.Byte() * 2u % (sizeof(ProviderData) - 7);
    uint8_t bytes[8];
    input.Bytes(bytes, sizeof bytes);
    std::memcpy(reinterpret_cast<uint8_t*>(&block) + offset, bytes, sizeof bytes);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    Input input(data, size);
    Session session;
    ProviderData& block = session.Block();
    std::memset(static_cast<void*>(&block), 0, sizeof block);
    block.deviceFlags = input.Byte();
    block.rotationSmoothing = 0.5f;
    // A bound, so that a long input cannot turn into a slow one.
    for (int calls = 0; calls < 256 && !input.Empty(); ++calls) {
        switch (input.Byte() % kCallCount) {
            case kInit:
                session.Init();
                break;
            case kCleanup:
                session.Cleanup();
                break;
            case kRunFrame:
                session.RunFrame();
                break;
            case kStandby:
                session.Standby();
                break;
            case kReload:
                session.Reload();
                break;
            case kActivate:
                session.Activate(input.Byte());
                break;
            case kDeactivate:
                session.Deactivate(input.Byte());
                break;
            case kActivateAll:
                session.ActivateAll();
                break;
            case kDeactivateAll:
                session.DeactivateAll();
                break;
            case kDeviceStandby:
                session.DeviceStandby(input.Byte());
                break;
            case kPose:
                session.Pose(input.Byte());
                break;
            case kDebugRequest:
                session.DebugRequest(input.Byte());
                break;
            case kDisplay:
                session.AskDisplay(input);
                break;
            case kHaptic: {
                const uint8_t which = input.Byte();
                const auto amplitude = input.Value<float>();
                const auto duration = input.Value<float>();
                session.QueueHaptic(which, amplitude, duration, 1.0f);
                break;
            }
            case kEvent: {
                const auto type = input.Value<uint16_t>();
                session.QueueEvent(type, input.Byte());
                break;
            }
            case kWriteBlock:
                WriteBlock(block, input);
                break;
        }
    }
    // Whatever was left active goes with the provider, as at an unload.
    return 0;
}
