/*
 * Lists the names that a 64-bit x86 library exports by walking the bytes of its file.
 * ReadExportsFromFile takes the whole file into memory, and ReadExports hands it to the ELF or the
 * PE walk. Both read through Reader, and both prove that a table lies inside the file before they
 * read its fields, which is why many of the later reads ignore their result. A walk ends either
 * with ok set and the names, or with a problem text and no names.
 */
#include "tools/setup/binary_exports.h"

#include <fstream>
#include <iterator>

namespace morvane::setup {
namespace {

// Little-endian reads that fail instead of reading past the end.
class Reader {
public:
    explicit Reader(const std::vector<uint8_t>& contents) : bytes(contents) {}

    // Subtracts where a sum could wrap round for a huge offset or length. In a file of 100 bytes,
    // offset 90 takes a length of 10 but not 11, and offset 100 takes only length 0.
    bool Has(uint64_t offset, uint64_t length) const {
        return offset <= bytes.size() && length <= bytes.size() - offset;
    }
    bool U16(uint64_t offset, uint32_t& value) const { return Read(offset, 2, value); }
    bool U32(uint64_t offset, uint32_t& value) const { return Read(offset, 4, value); }
    bool U64(uint64_t offset, uint64_t& value) const {
        uint32_t low = 0;
        uint32_t high = 0;
        if (!Read(offset, 4, low) || !Read(offset + 4, 4, high)) {
            return false;
        }
        // The low half comes first in the file: the bytes 01 00 00 00 02 00 00 00 give
        // 0x200000001.
        value = (static_cast<uint64_t>(high) << 32) | low;
        return true;
    }
    // Has no bounds check of its own: the caller must have shown with Has that the byte exists.
    uint8_t Byte(uint64_t offset) const { return bytes[offset]; }

    // A zero-terminated string starting at `offset` and ending before `limit`.
    bool String(uint64_t offset, uint64_t limit, std::string& text) const {
        // The caller's limit may lie beyond the file, so the nearer of the two ends counts. If no
        // zero byte comes before it, the read fails and text keeps its old value.
        limit = std::min<uint64_t>(limit, bytes.size());
        for (uint64_t end = offset; end < limit; ++end) {
            if (bytes[end] == 0) {
                text.assign(reinterpret_cast<const char*>(bytes.data() + offset), end - offset);
                return true;
            }
        }
        return false;
    }

private:
    bool Read(uint64_t offset, unsigned width, uint32_t& value) const {
        if (offset > UINT64_MAX - width || !Has(offset, width)) {
            return false;
        }
        value = 0;
        for (unsigned i = 0; i < width; ++i) {
            // Byte i lands 8 * i bits up, so the bytes 4D 5A become 0x5A4D, the value ReadPe looks
            // for. A read that does not fit returns before this and leaves value as it was.
            value |= static_cast<uint32_t>(bytes[offset + i]) << (8 * i);
        }
        return true;
    }

    const std::vector<uint8_t>& bytes;
};

// Leaves ok false and names empty, so a caller can tell a failed read from a library that exports
// nothing.
ExportTable Problem(std::string text) {
    ExportTable table;
    table.problem = std::move(text);
    return table;
}

// More names than this is no driver library; it also bounds the work a
// corrupt count can cause.
constexpr uint64_t kMaxNames = 1u << 20;

ExportTable ReadElf(const Reader& file) {
    // A 64-bit ELF header has 64 bytes. Once they are known to be there, the reads of its fields
    // below cannot fail.
    if (!file.Has(0, 64) || file.Byte(0) != 0x7F || file.Byte(1) != 'E' || file.Byte(2) != 'L' || file.Byte(3) != 'F') {
        return Problem("not an ELF file");
    }
    if (file.Byte(4) != 2) {
        return Problem("a 32-bit ELF file; SteamVR on Linux loads 64-bit (x86-64) drivers");
    }
    if (file.Byte(5) != 1) {
        return Problem("a big-endian ELF file; SteamVR on Linux loads x86-64 drivers");
    }
    uint32_t type = 0;
    uint32_t machine = 0;
    file.U16(16, type);
    file.U16(18, machine);
    // 62 is x86-64 in ELF, and type 3 below is a shared object. The machine is tested first, so a
    // file for another processor is reported as that, whatever its type.
    if (machine != 62) {
        return Problem("an ELF file for machine " + std::to_string(machine) + ", not x86-64");
    }
    if (type != 3) {
        return Problem("an ELF file that is no shared library");
    }
    uint64_t sectionOffset = 0;
    uint32_t sectionSize = 0;
    uint32_t sectionCount = 0;
    file.U64(0x28, sectionOffset);
    file.U16(0x3A, sectionSize);
    file.U16(0x3C, sectionCount);
    // A section header takes 64 bytes, and a smaller step would let the field reads below run past
    // the last entry. A larger step is accepted, because section() uses the size that the file
    // states.
    if (sectionCount == 0 || sectionSize < 64) {
        return Problem("the ELF file has no section table to find its dynamic symbols in");
    }
    // The first test keeps the sums in section() from overflowing. The second covers the whole
    // table at once, so the reads of any section below need no check.
    if (sectionOffset > UINT64_MAX / 2 || !file.Has(sectionOffset, static_cast<uint64_t>(sectionCount) * sectionSize)) {
        return Problem("the ELF section table lies beyond the end of the file (truncated?)");
    }
    auto section = [&](uint32_t index) { return sectionOffset + static_cast<uint64_t>(index) * sectionSize; };
    for (uint32_t i = 0; i < sectionCount; ++i) {
        uint32_t kind = 0;
        file.U32(section(i) + 4, kind);
        if (kind != 11) {  // SHT_DYNSYM
            continue;
        }
        uint64_t symbolsOffset = 0;
        uint64_t symbolsSize = 0;
        uint32_t link = 0;
        uint64_t entrySize = 0;
        file.U64(section(i) + 0x18, symbolsOffset);
        file.U64(section(i) + 0x20, symbolsSize);
        file.U32(section(i) + 0x28, link);
        file.U64(section(i) + 0x38, entrySize);
        // A symbol takes 24 bytes. The link field is the index of the section that holds the
        // names, so it must be in range before section() uses it.
        if (entrySize < 24 || link >= sectionCount || !file.Has(symbolsOffset, symbolsSize)) {
            return Problem("the ELF dynamic symbol table is damaged or truncated");
        }
        uint64_t stringsOffset = 0;
        uint64_t stringsSize = 0;
        file.U64(section(link) + 0x18, stringsOffset);
        file.U64(section(link) + 0x20, stringsSize);
        if (!file.Has(stringsOffset, stringsSize)) {
            return Problem("the ELF dynamic string table is damaged or truncated");
        }
        ExportTable table;
        // Counts whole entries: 100 bytes at 24 each give 4, and the odd 4 bytes at the end are
        // not read.
        const uint64_t count = symbolsSize / entrySize;
        if (count > kMaxNames) {
            return Problem("the ELF dynamic symbol table claims too many symbols");
        }
        for (uint64_t s = 1; s < count; ++s) {  // entry 0 is the null symbol
            const uint64_t symbol = symbolsOffset + s * entrySize;
            uint32_t nameOffset = 0;
            uint32_t sectionIndex = 0;
            file.U32(symbol, nameOffset);
            const uint8_t info = file.Byte(symbol + 4);
            const uint8_t other = file.Byte(symbol + 5);
            file.U16(symbol + 6, sectionIndex);
            // The info byte holds the binding in its upper four bits and the type in its lower
            // four: 0x12 is binding 1 and type 2, a global function.
            const unsigned binding = info >> 4;
            const unsigned symbolType = info & 0xF;
            const unsigned visibility = other & 0x3;
            const bool global = binding == 1 || binding == 2 || binding == 10;  // GLOBAL, WEAK, GNU_UNIQUE
            const bool visible = visibility == 0 || visibility == 3;            // DEFAULT, PROTECTED
            if (sectionIndex == 0 || !global || !visible || symbolType == 3 || symbolType == 4 || nameOffset == 0) {
                continue;  // undefined, local, hidden, section or file symbols
            }
            std::string name;
            // The string table's own end is the limit, so a name without a zero byte inside the
            // table is refused and does not run on into whatever follows.
            if (nameOffset >= stringsSize ||
                !file.String(stringsOffset + nameOffset, stringsOffset + stringsSize, name)) {
                return Problem("an ELF symbol name lies outside the string table");
            }
            table.names.push_back(name);
        }
        // Set only after the last symbol: a single bad name discards the whole list.
        table.ok = true;
        return table;
    }
    return Problem("the ELF file has no dynamic symbol table");
}

ExportTable ReadPe(const Reader& file) {
    uint32_t magic = 0;
    if (!file.U16(0, magic) || magic != 0x5A4D) {  // "MZ"
        return Problem("not a PE file");
    }
    uint32_t header = 0;
    uint32_t signature = 0;
    // The field at 0x3C holds the file offset of the PE header. It can be any 32-bit number, so
    // the read of the signature there also serves as its range check.
    if (!file.U32(0x3C, header) || !file.U32(header, signature) || signature != 0x00004550) {  // "PE\0\0"
        return Problem("not a PE file (no PE header)");
    }
    // Widened to 64 bits before the additions, so that a header offset near the 32-bit maximum
    // does not wrap to the start of the file.
    const uint64_t coff = static_cast<uint64_t>(header) + 4;
    uint32_t machine = 0;
    uint32_t sectionCount = 0;
    uint32_t optionalSize = 0;
    uint32_t characteristics = 0;
    if (!file.U16(coff, machine) || !file.U16(coff + 2, sectionCount) || !file.U16(coff + 16, optionalSize) ||
        !file.U16(coff + 18, characteristics)) {
        return Problem("the PE header is truncated");
    }
    if (machine != 0x8664) {
        return Problem(machine == 0x14C ? "a 32-bit DLL; SteamVR on Windows loads 64-bit (x64) drivers"
                                        : "a PE file for another machine than x64");
    }
    if ((characteristics & 0x2000) == 0) {  // IMAGE_FILE_DLL
        return Problem("a PE file that is no DLL");
    }
    const uint64_t optional = coff + 20;
    uint32_t optionalMagic = 0;
    uint32_t directoryCount = 0;
    // 0x20B marks PE32+. Its fixed part is 112 bytes and ends with the directory count at 108; the
    // address and size of the export directory follow as the first entry, which is why that one
    // needs 120 bytes.
    if (!file.U16(optional, optionalMagic) || optionalMagic != 0x20B || optionalSize < 112 ||
        !file.U32(optional + 108, directoryCount)) {
        return Problem("the PE optional header is damaged or not PE32+");
    }
    ExportTable table;
    uint32_t exportRva = 0;
    uint32_t exportSize = 0;
    if (directoryCount == 0 || optionalSize < 120 || !file.U32(optional + 112, exportRva) ||
        !file.U32(optional + 116, exportSize) || exportRva == 0) {
        table.ok = true;  // a DLL without an export directory exports nothing
        return table;
    }
    // The section headers, 40 bytes each, start where the optional header ends by its stated size,
    // which may exceed the fields read above.
    const uint64_t sections = optional + optionalSize;
    if (!file.Has(sections, static_cast<uint64_t>(sectionCount) * 40)) {
        return Problem("the PE section table is truncated");
    }
    // File offset of `length` bytes at `rva`, if one section holds them all.
    auto offsetOf = [&](uint64_t rva, uint64_t length, uint64_t& offset) {
        for (uint32_t i = 0; i < sectionCount; ++i) {
            uint32_t virtualSize = 0;
            uint32_t address = 0;
            uint32_t rawSize = 0;
            uint32_t rawOffset = 0;
            file.U32(sections + i * 40 + 8, virtualSize);
            file.U32(sections + i * 40 + 12, address);
            file.U32(sections + i * 40 + 16, rawSize);
            file.U32(sections + i * 40 + 20, rawOffset);
            // Counts the bytes stored in the file. For a section at address 0x1000 with 0x200 raw
            // bytes at file offset 0x400, rva 0x1010 gives 0x410, while 40 bytes at 0x11F0 do not
            // fit, since 16 are left there.
            if (rva >= address && rva - address < rawSize && length <= rawSize - (rva - address)) {
                offset = rawOffset + (rva - address);
                return file.Has(offset, length);
            }
        }
        return false;
    };
    uint64_t directory = 0;
    if (!offsetOf(exportRva, 40, directory)) {
        return Problem("the PE export directory lies outside the file's sections");
    }
    uint32_t nameCount = 0;
    uint32_t namesRva = 0;
    // This counts the exports that have names. Those exported by ordinal alone have no entry in
    // the name table and do not appear in the result.
    file.U32(directory + 24, nameCount);
    file.U32(directory + 32, namesRva);
    if (nameCount > kMaxNames) {
        return Problem("the PE export directory claims too many names");
    }
    uint64_t names = 0;
    // With a count of 0 the table's address is not looked up, so a DLL without named exports is ok
    // whatever that address says.
    if (nameCount > 0 && !offsetOf(namesRva, static_cast<uint64_t>(nameCount) * 4, names)) {
        return Problem("the PE export name table lies outside the file's sections");
    }
    for (uint32_t i = 0; i < nameCount; ++i) {
        uint32_t nameRva = 0;
        uint64_t name = 0;
        std::string text;
        file.U32(names + static_cast<uint64_t>(i) * 4, nameRva);
        // The length is not known yet, so one byte serves to find the section. String then looks
        // for the zero within 4096 bytes, which allows names of up to 4095 characters.
        if (!offsetOf(nameRva, 1, name) || !file.String(name, name + 4096, text)) {
            return Problem("a PE export name lies outside the file's sections");
        }
        table.names.push_back(text);
    }
    table.ok = true;
    return table;
}

}  // namespace

ExportTable ReadExports(const std::vector<uint8_t>& bytes, BinaryFormat format) {
    const Reader file(bytes);
    return format == BinaryFormat::Elf ? ReadElf(file) : ReadPe(file);
}

ExportTable ReadExportsFromFile(const std::filesystem::path& path, BinaryFormat format) {
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        return Problem("cannot be read");
    }
    // The extra parentheses round the first iterator keep the line from being parsed as a function
    // declaration. An empty file gives an empty vector, which both walks reject by their first
    // test.
    const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    return ReadExports(bytes, format);
}

}  // namespace morvane::setup
