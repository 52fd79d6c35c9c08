// The kit's library on Windows: opening refuses what the driver's MemoryMap
// refuses, and accepts what it accepts.
#include <windows.h>

#include <stdexcept>
#include <string>

#include "provider/memory_map.h"
#include "tests/kit/provider_fixture.h"

namespace {

using morvane::kit_testing::ProviderTest;

std::string DriverRefusal(const std::string& name) {
    morvane::MemoryMap map;
    try {
        map.Create(name.c_str(), MORVANE_BLOCK_SIZE);
    } catch (const std::runtime_error& failure) {
        return failure.what();
    }
    return "";
}

// A name held by another kind of object is refused with the driver's reason.
// A smaller mapping is not: views are whole pages, so its 512 bytes are there
// for the kit and the driver alike.
TEST_F(ProviderTest, RefusesWhatTheDriverRefuses) {
    struct Case {
        const char* what;
        MorvaneResult expected;
        const char* driverMessage;
    };
    const Case cases[] = {
        {"an event holds the name", MORVANE_ERROR_NAME_IN_USE,
         "Create memory map failed, the name specified is already in use."},
        {"a mapping of 100 bytes", MORVANE_OK, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string blockName = NewName();
        const std::string what = c.what;
        HANDLE holder =
            what == "an event holds the name"
                ? CreateEventA(nullptr, TRUE, FALSE, blockName.c_str())
                : CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 100, blockName.c_str());
        ASSERT_NE(holder, nullptr);
        MorvaneBlock* opened = nullptr;
        EXPECT_EQ(morvane_open(blockName.c_str(), &opened), c.expected);
        if (c.expected == MORVANE_OK) {
            float amplitude = -1.0f;
            EXPECT_EQ(morvane_set_buttons(opened, MORVANE_RIGHT, 1), MORVANE_OK);  // byte 424
            EXPECT_EQ(morvane_get_haptic(opened, MORVANE_RIGHT, &amplitude), MORVANE_OK);
            EXPECT_EQ(amplitude, 0.0f);
            morvane_close(&opened);
        }
        EXPECT_EQ(opened, nullptr);
        EXPECT_EQ(DriverRefusal(blockName), c.driverMessage);
        if (c.expected != MORVANE_OK) {
            const std::string message = morvane_result_message(c.expected);
            EXPECT_NE(message.find(c.driverMessage), std::string::npos) << message;
        }
        CloseHandle(holder);
    }
}

}  // namespace
