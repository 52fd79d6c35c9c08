#pragma once
// What the kit's tests share: reads and writes at a block offset, and a
// fixture that opens a block of a name of its own, never the driver's,
// removes every name it made and holds the kit's answer to opening a name
// against the driver's.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "morvane/provider.h"
#include "platform/shared_memory.h"
#include "provider/memory_map.h"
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

// One way of holding a name before the kit opens it: the kit's answer and the
// driver's log line.
struct OpenCase {
    const char* what;
    MorvaneResult expected;
    const char* driverMessage;
};

// The driver's log line when an object of another kind holds the name.
inline constexpr const char* kNameInUse = "Create memory map failed, the name specified is already in use.";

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

    // The driver's log line when its MemoryMap refuses `blockName`; empty
    // when it opens it.
    static std::string DriverRefusal(const std::string& blockName) {
        MemoryMap map;
        try {
            map.Create(blockName.c_str(), MORVANE_BLOCK_SIZE);
        } catch (const std::runtime_error& failure) {
            return failure.what();
        }
        return "";
    }

    // The kit answers `expected` to opening `blockName` and the driver
    // `driverMessage`, which the kit's message for a refusal quotes (an open
    // failure has a message of its own). An opened block takes a write at
    // byte 424 and reads back.
    static void ExpectKitAndDriverAgree(const std::string& blockName, MorvaneResult expected,
                                        const std::string& driverMessage) {
        MorvaneBlock* opened = nullptr;
        EXPECT_EQ(morvane_open(blockName.c_str(), &opened), expected);
        if (expected == MORVANE_OK) {
            float amplitude = -1.0f;
            EXPECT_EQ(morvane_set_buttons(opened, MORVANE_RIGHT, 1), MORVANE_OK);
            EXPECT_EQ(morvane_get_haptic(opened, MORVANE_RIGHT, &amplitude), MORVANE_OK);
            EXPECT_EQ(amplitude, 0.0f);
            morvane_close(&opened);
        }
        EXPECT_EQ(opened, nullptr);
        EXPECT_EQ(DriverRefusal(blockName), driverMessage);
        if (expected != MORVANE_OK && expected != MORVANE_ERROR_OPEN_FAILED) {
            const std::string message = morvane_result_message(expected);
            EXPECT_NE(message.find(driverMessage), std::string::npos) << message;
        }
        if (expected != MORVANE_OK) {
            // The refusal names the object, where it lives.
#ifdef _WIN32
            const std::string location = blockName;
#else
            // A name no object can have is shown as given.
            const std::string location = expected == MORVANE_ERROR_OPEN_FAILED
                                             ? blockName
                                             : "/dev/shm/" + blockName.substr(blockName.find('\\') + 1);
#endif
            char text[600];
            EXPECT_EQ(std::string(morvane_open_message(expected, blockName.c_str(), text, sizeof text)),
                      std::string(morvane_result_message(expected)) + ": " + location);
            char small[8];
            EXPECT_EQ(std::string(morvane_open_message(expected, blockName.c_str(), small, sizeof small)),
                      std::string(morvane_result_message(expected)).substr(0, 7));
        }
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
