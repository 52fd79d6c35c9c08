#pragma once
// What the kit's tests share: reads and writes at a block offset, and a
// fixture that opens a block of a name of its own, never the driver's, and
// removes every name it made.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <string>
#include <vector>

#include "morvane/provider.h"
#include "platform/shared_memory.h"
#include "tests/support/os.h"

namespace morvane::kit_testing {

template <typename T>
T At(const ProviderData* data, std::size_t offset) {
    T value;
    std::memcpy(&value, reinterpret_cast<const unsigned char*>(data) + offset, sizeof value);
    return value;
}

template <typename T>
void Put(ProviderData* data, std::size_t offset, T value) {
    std::memcpy(reinterpret_cast<unsigned char*>(data) + offset, &value, sizeof value);
}

class ProviderTest : public ::testing::Test {
protected:
    void SetUp() override {
        name = NewName();
        ASSERT_EQ(morvane_open(name.c_str(), &block), MORVANE_OK);
        data = morvane_data(block);
        ASSERT_NE(data, nullptr);
    }

    void TearDown() override {
        morvane_close(&block);
        for (const std::string& n : names) {
            platform::RemoveSharedMemory(n.c_str());
        }
    }

    std::string NewName() {
        names.push_back("Local\\morvane-kit-" + testing_support::ProcessId() + "-" + std::to_string(names.size()));
        return names.back();
    }

    std::vector<unsigned char> Snapshot() const {
        const auto* bytes = reinterpret_cast<const unsigned char*>(data);
        return {bytes, bytes + MORVANE_BLOCK_SIZE};
    }

    std::vector<std::string> names;
    std::string name;
    MorvaneBlock* block = nullptr;
    ProviderData* data = nullptr;
};

}  // namespace morvane::kit_testing
