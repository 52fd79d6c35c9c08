#pragma once
// The fixture of the memory map tests: names of their own, never the fixed
// block name of the integration tests, removed afterwards.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "provider/memory_map.h"
#include "provider/provider_data.h"
#include "tests/support/os.h"
#include "tools/companion/companion.h"

namespace morvane {

class MemoryMapTest : public ::testing::Test {
protected:
    void TearDown() override {
        for (const std::string& name : names) {
            companion::Block::Unlink("Local\\" + name);
        }
    }

    // A fresh name without namespace prefix; tests add "Local\" as the driver does.
    std::string NewName() {
        names.push_back("morvane-test-" + testing_support::ProcessId() + "-" + std::to_string(names.size()));
        return names.back();
    }

    std::vector<std::string> names;
};

inline std::string CreateFailure(MemoryMap& map, const std::string& name, int size = kProviderBlockSize) {
    try {
        map.Create(name.c_str(), size);
    } catch (const std::runtime_error& failure) {
        return failure.what();
    }
    return "no exception";
}

}  // namespace morvane
