#pragma once
// The benchmarks' no-op host pieces: the settings with trackingRate as the
// benchmark sets it.
#include <openvr_driver.h>

#include <atomic>
#include <cstdint>
#include <cstring>

#include "tests/support/null_host.h"

namespace morvane::bench {

// trackingRate as the benchmark sets it (0: the unpaced loop); every other
// setting unset, so the driver takes its defaults.
class RateSettings final : public testing_support::NullSettings {
public:
    bool GetBool(const char* section, const char* key, vr::EVRSettingsError* error) override {
        if (std::strcmp(section, "driver_morvane") == 0 && std::strcmp(key, "estimateVelocity") == 0) {
            if (error != nullptr) *error = vr::VRSettingsError_None;
            return estimateVelocity.load();
        }
        return Unset(error), false;
    }
    int32_t GetInt32(const char* section, const char* key, vr::EVRSettingsError* error) override {
        if (std::strcmp(section, "driver_morvane") == 0 && std::strcmp(key, "trackingRate") == 0) {
            if (error != nullptr) *error = vr::VRSettingsError_None;
            return trackingRate.load();
        }
        Unset(error);
        return 0;
    }
    float GetFloat(const char*, const char*, vr::EVRSettingsError* error) override { return Unset(error), 0.0f; }
    void GetString(const char* section, const char* key, char* value, uint32_t length,
                   vr::EVRSettingsError* error) override {
        NullSettings::GetString(section, key, value, length, error);
        Unset(error);
    }

    std::atomic<int32_t> trackingRate{0};
    std::atomic<bool> estimateVelocity{false};

private:
    static void Unset(vr::EVRSettingsError* error) {
        if (error != nullptr) *error = vr::VRSettingsError_UnsetSettingHasNoDefault;
    }
};

}  // namespace morvane::bench
