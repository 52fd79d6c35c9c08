// Export tables read from the file: the real driver library, a PE built here
// byte by byte, and damaged copies that must be refused without a fault.
#include "tools/setup/binary_exports.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>
#include <random>

#include "tools/setup/system_paths.h"

namespace morvane::setup {
namespace {

std::vector<uint8_t> DriverBytes() {
    std::ifstream file(MORVANE_DRIVER_PATH, std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
}

void Put(std::vector<uint8_t>& bytes, std::size_t offset, uint64_t value, int width) {
    for (int i = 0; i < width; ++i) {
        bytes[offset + static_cast<std::size_t>(i)] = static_cast<uint8_t>(value >> (8 * i));
    }
}

// A 64-bit DLL with one section holding an export directory of `names`.
std::vector<uint8_t> MinimalDll(const std::vector<std::string>& names) {
    std::vector<uint8_t> bytes(0x400, 0);
    bytes[0] = 'M';
    bytes[1] = 'Z';
    Put(bytes, 0x3C, 0x40, 4);
    Put(bytes, 0x40, 0x00004550, 4);  // "PE\0\0"
    Put(bytes, 0x44, 0x8664, 2);      // machine: x64
    Put(bytes, 0x46, 1, 2);           // one section
    Put(bytes, 0x54, 240, 2);         // optional header size
    Put(bytes, 0x56, 0x2022, 2);      // DLL, executable, large-address aware
    const std::size_t optional = 0x58;
    Put(bytes, optional, 0x20B, 2);         // PE32+
    Put(bytes, optional + 108, 16, 4);      // data directories
    Put(bytes, optional + 112, 0x1000, 4);  // export directory RVA
    Put(bytes, optional + 116, 0x100, 4);   // and size
    const std::size_t section = optional + 240;
    std::memcpy(&bytes[section], ".edata", 6);
    Put(bytes, section + 8, 0x200, 4);    // virtual size
    Put(bytes, section + 12, 0x1000, 4);  // virtual address
    Put(bytes, section + 16, 0x200, 4);   // raw size
    Put(bytes, section + 20, 0x200, 4);   // raw offset
    const std::size_t directory = 0x200;
    Put(bytes, directory + 24, names.size(), 4);
    Put(bytes, directory + 32, 0x1028, 4);  // name RVAs right after the directory
    std::size_t text = 0x80;
    for (std::size_t i = 0; i < names.size(); ++i) {
        Put(bytes, directory + 0x28 + 4 * i, 0x1000 + text, 4);
        std::memcpy(&bytes[directory + text], names[i].c_str(), names[i].size() + 1);
        text += names[i].size() + 1;
    }
    return bytes;
}

TEST(BinaryExports, TheBuiltDriverExportsOnlyTheFactory) {
    const ExportTable table = ReadExportsFromFile(MORVANE_DRIVER_PATH, NativeBinaryFormat());
    ASSERT_TRUE(table.ok) << table.problem;
    EXPECT_EQ(table.names, std::vector<std::string>{"HmdDriverFactory"});
}

TEST(BinaryExports, PeExportDirectory) {
    const ExportTable table = ReadExports(MinimalDll({"HmdDriverFactory", "Other"}), BinaryFormat::Pe);
    ASSERT_TRUE(table.ok) << table.problem;
    EXPECT_EQ(table.names, (std::vector<std::string>{"HmdDriverFactory", "Other"}));
    EXPECT_TRUE(ReadExports(MinimalDll({}), BinaryFormat::Pe).names.empty());

    const struct {
        std::size_t offset;
        uint64_t value;
        int width;
        const char* problem;
    } damages[] = {
        {0x44, 0x14C, 2, "32-bit"},
        {0x56, 0x0022, 2, "no DLL"},
        {0x58, 0x10B, 2, "not PE32+"},
        {0x3C, 0xFFFFFFF0, 4, "no PE header"},
        {0x58 + 112, 0x9000, 4, "outside the file's sections"},
        {0x200 + 24, 0xFFFFFFFF, 4, "too many names"},
        {0x200 + 24, 200, 4, "outside the file's sections"},
        {0x200 + 0x28, 0x7FFFFFFF, 4, "outside the file's sections"},
    };
    for (const auto& damage : damages) {
        std::vector<uint8_t> bytes = MinimalDll({"HmdDriverFactory"});
        Put(bytes, damage.offset, damage.value, damage.width);
        const ExportTable damaged = ReadExports(bytes, BinaryFormat::Pe);
        EXPECT_FALSE(damaged.ok) << damage.problem;
        EXPECT_NE(damaged.problem.find(damage.problem), std::string::npos) << damaged.problem;
    }
}

TEST(BinaryExports, OtherFormatsAndArchitecturesAreNamed) {
    const std::vector<uint8_t> dll = MinimalDll({"HmdDriverFactory"});
    EXPECT_NE(ReadExports(dll, BinaryFormat::Elf).problem.find("not an ELF file"), std::string::npos);
    std::vector<uint8_t> elf(64, 0);
    std::memcpy(elf.data(),
                "\x7F"
                "ELF",
                4);
    elf[4] = 1;
    EXPECT_NE(ReadExports(elf, BinaryFormat::Elf).problem.find("32-bit"), std::string::npos);
    elf[4] = 2;
    elf[5] = 1;
    Put(elf, 18, 183, 2);  // AArch64
    EXPECT_NE(ReadExports(elf, BinaryFormat::Elf).problem.find("not x86-64"), std::string::npos);
    EXPECT_NE(ReadExports(elf, BinaryFormat::Pe).problem.find("not a PE file"), std::string::npos);
    EXPECT_FALSE(ReadExports({}, BinaryFormat::Elf).ok);
    EXPECT_FALSE(ReadExports({}, BinaryFormat::Pe).ok);
}

// Truncated copies and random damage to the headers (fixed seed): every
// result is either a table or a reason; the sanitizer builds catch any read
// out of bounds.
TEST(BinaryExports, DamagedCopiesOfTheDriverAreRefusedNotFollowed) {
    const std::vector<uint8_t> original = DriverBytes();
    ASSERT_GT(original.size(), 4096u);
    const BinaryFormat format = NativeBinaryFormat();
    for (std::size_t length = 0; length < original.size(); length += 1 + original.size() / 257) {
        const std::vector<uint8_t> cut(original.begin(), original.begin() + static_cast<std::ptrdiff_t>(length));
        const ExportTable table = ReadExports(cut, format);
        EXPECT_TRUE(table.ok || !table.problem.empty()) << length;
    }
    const unsigned seed = 16;
    std::mt19937 random(seed);
    std::vector<uint8_t> bytes = original;
    for (int round = 0; round < 3000; ++round) {
        std::size_t flipped[4];
        for (std::size_t& offset : flipped) {
            // The headers and symbol tables at the start, or the section
            // table at the end.
            offset = random() % 4096;
            if (round % 2 == 1) {
                offset = bytes.size() - 1 - offset;
            }
            bytes[offset] = static_cast<uint8_t>(random());
        }
        const ExportTable table = ReadExports(bytes, format);
        EXPECT_TRUE(table.ok || !table.problem.empty()) << "seed " << seed << " round " << round;
        for (std::size_t offset : flipped) {
            bytes[offset] = original[offset];
        }
    }
}

}  // namespace
}  // namespace morvane::setup
