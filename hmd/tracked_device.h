#pragma once
// What the HMD and the controllers publish and answer alike.
#include <cstdint>

namespace morvane {

// Every device of the driver lives in this one tracking universe.
inline constexpr uint64_t kUniverseId = 3;

// The devices have no debug commands: every request gets an empty answer.
inline void AnswerDebugRequest(char* responseBuffer, uint32_t responseBufferSize) {
    if (responseBufferSize >= 1 && responseBuffer != nullptr) {
        responseBuffer[0] = '\0';
    }
}

}  // namespace morvane
