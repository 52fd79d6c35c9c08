#pragma once
// The names a driver library exports, read from the file's own tables: ELF's
// dynamic symbol table and PE's export directory. The file is only read,
// never loaded, so a broken or hostile library cannot run code in the tool.
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace morvane::setup {

enum class BinaryFormat {
    Elf,  // 64-bit x86 ELF shared object (bin/linux64)
    Pe,   // 64-bit x86 PE DLL (bin/win64)
};

struct ExportTable {
    bool ok = false;
    std::string problem;  // why the table could not be read, when !ok
    std::vector<std::string> names;
};

// Every bounds and count comes from the file and is checked before use.
ExportTable ReadExports(const std::vector<uint8_t>& bytes, BinaryFormat format);
ExportTable ReadExportsFromFile(const std::filesystem::path& file, BinaryFormat format);

}  // namespace morvane::setup
