#pragma once
// Every test gets a fresh load of the built driver, through the runtime
// stand-in, and lets it go again as the runtime does.
#include <gtest/gtest.h>

#include <cstddef>
#include <string>
#include <vector>

#include "tests/support/driver_expectations.h"
#include "tests/support/os.h"
#include "tools/runtime/runtime.h"

namespace morvane::integration {

inline const std::string kDriverPath = MORVANE_DRIVER_PATH;
inline const char* const kProviderVersion = expectations::kProviderVersion;

class DriverTest : public ::testing::Test {
protected:
    void SetUp() override {
        const std::string isolation = testing_support::BlockIsolationProblem();
        ASSERT_TRUE(isolation.empty()) << isolation;
        std::string error;
        ASSERT_TRUE(runtime.Load(kDriverPath, &error)) << error;
    }
    void TearDown() override { runtime.Unload(); }

    standin::FakeHost& Host() { return runtime.Host(); }
    std::vector<std::string> LogLines() const { return runtime.Host().Records().LogLines(); }
    // The lines logged after the first `count` ones.
    std::vector<std::string> LogLinesAfter(std::size_t count) const {
        const std::vector<std::string> lines = LogLines();
        return count < lines.size()
                   ? std::vector<std::string>(lines.begin() + static_cast<std::ptrdiff_t>(count), lines.end())
                   : std::vector<std::string>{};
    }

    standin::Runtime runtime;
};

}  // namespace morvane::integration
