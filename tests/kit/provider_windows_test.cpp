// The kit's library on Windows: opening refuses what the driver's MemoryMap
// refuses, and accepts what it accepts.
#include <windows.h>

#include <string>

#include "tests/kit/provider_fixture.h"

namespace {

using morvane::kit_testing::kNameInUse;
using morvane::kit_testing::OpenCase;
using morvane::kit_testing::ProviderTest;

// A name held by another kind of object is refused with the driver's reason.
// A smaller mapping is not: views are whole pages, so its 512 bytes are there
// for the kit and the driver alike.
TEST_F(ProviderTest, RefusesWhatTheDriverRefuses) {
    const OpenCase cases[] = {
        {"an event holds the name", MORVANE_ERROR_NAME_IN_USE, kNameInUse},
        {"a mapping of 100 bytes", MORVANE_OK, ""},
    };
    for (const OpenCase& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string blockName = NewName();
        const std::string what = c.what;
        HANDLE holder =
            what == "an event holds the name"
                ? CreateEventA(nullptr, TRUE, FALSE, blockName.c_str())
                : CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 100, blockName.c_str());
        ASSERT_NE(holder, nullptr);
        ExpectKitAndDriverAgree(blockName, c.expected, c.driverMessage);
        CloseHandle(holder);
    }
}

}  // namespace
