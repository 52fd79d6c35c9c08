/*
 * Checks what MemoryMap promises without regard to the system below it: Data() is null whenever no
 * block is open, Close can be repeated, a new block reads zero, and a size of zero or less is
 * refused. Names come from the fixture, which unlinks them after each test.
 */
#include "provider/memory_map.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "provider/provider_data.h"
#include "unit/memory_map_fixture.h"

// What the system adds is in memory_map_linux_test.cpp (POSIX objects, a
// companion in a child process) and memory_map_windows_test.cpp (names held by
// events, peers in other processes).
namespace morvane {
namespace {

TEST_F(MemoryMapTest, DataIsNullWhenClosedAndCloseIsRepeatable) {
    MemoryMap map;
    EXPECT_EQ(map.Data(), nullptr);
    // Closing a map that was never opened must do nothing.
    map.Close();
    EXPECT_EQ(map.Data(), nullptr);

    map.Create(("Local\\" + NewName()).c_str(), kProviderBlockSize);
    ASSERT_NE(map.Data(), nullptr);
    map.Close();
    EXPECT_EQ(map.Data(), nullptr);
    map.Close();
    EXPECT_EQ(map.Data(), nullptr);
}

TEST_F(MemoryMapTest, NewObjectReadsZero) {
    const std::string name = NewName();
    MemoryMap map;
    map.Create(("Local\\" + name).c_str(), kProviderBlockSize);
    const auto* bytes = static_cast<const unsigned char*>(map.Data());
    ASSERT_NE(bytes, nullptr);
    for (int i = 0; i < kProviderBlockSize; ++i) {
        // Stops at the first wrong byte, which keeps a failure to one message.
        ASSERT_EQ(bytes[i], 0) << "byte " << i;
    }
}

TEST_F(MemoryMapTest, MalformedSizeFails) {
    MemoryMap map;
    // The names are fresh and well formed, so only the size can cause the failure.
    for (const auto& [name, size] : std::vector<std::pair<std::string, int>>{
             {"Local\\" + NewName(), 0},
             {"Local\\" + NewName(), -512},
         }) {
        SCOPED_TRACE(name + " " + std::to_string(size));
        EXPECT_EQ(CreateFailure(map, name, size), "Create memory map failed.");
        EXPECT_EQ(map.Data(), nullptr);
    }
}

}  // namespace
}  // namespace morvane
