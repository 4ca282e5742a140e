// What a host program sees of the library file: exactly the sixteen functions.
#include <elf.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>
#include <set>

#include "SelvaroHarness.h"

namespace {

// The defined names of the dynamic symbol table (.dynsym) of a 64-bit ELF file.
std::set<std::string> DefinedDynamicSymbols(const std::string& file)
{
    // The whole file is read into memory, and the headers are copied out of it with memcpy rather
    // than accessed through casts of unaligned offsets.
    std::ifstream in(file, std::ios::binary);
    const std::string image((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    Elf64_Ehdr header;
    if (image.size() < sizeof header)
        throw std::runtime_error("not an ELF file");
    std::memcpy(&header, image.data(), sizeof header);
    // The file must start with the ELF magic bytes and be of the 64-bit class, since only the
    // Elf64 layouts are read below.
    if (std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0 || header.e_ident[EI_CLASS] != ELFCLASS64) {
        throw std::runtime_error("not a 64-bit ELF file");
    }
    const auto section = [&](std::size_t index) {
        Elf64_Shdr entry;
        // Section header i lies e_shoff plus i times e_shentsize bytes into the file.
        std::memcpy(&entry, image.data() + header.e_shoff + index * header.e_shentsize, sizeof entry);
        return entry;
    };
    std::set<std::string> names;
    for (std::size_t i = 0; i < header.e_shnum; ++i) {
        const Elf64_Shdr dynsym = section(i);
        if (dynsym.sh_type != SHT_DYNSYM)
            continue;
        // The sh_link field of the dynamic symbol section gives the index of the string table that
        // holds its names.
        const Elf64_Shdr strings = section(dynsym.sh_link);
        // Symbols are stepped through in fixed-size entries, stopping where a whole entry would no
        // longer fit in the section.
        for (std::size_t at = dynsym.sh_offset; at + sizeof(Elf64_Sym) <= dynsym.sh_offset + dynsym.sh_size;
             at += sizeof(Elf64_Sym)) {
            Elf64_Sym symbol;
            std::memcpy(&symbol, image.data() + at, sizeof symbol);
            // Undefined entries are imports such as the C library calls the library makes, and
            // name offset 0 is the unnamed first entry; neither counts as an export.
            if (symbol.st_shndx == SHN_UNDEF || symbol.st_name == 0)
                continue;
            // st_name is a byte offset into the string table, where each name ends at a NUL.
            names.insert(image.data() + strings.sh_offset + symbol.st_name);
        }
    }
    return names;
}

TEST(Exports, AreExactlyTheSixteenFunctions)
{
    const std::set<std::string> expected = {
        "ReadSrvParam",  "WriteSrvParam", "ReadServiceParam", "WriteServiceParam", "ScanServer", "GetServerType",
        "GetServerPath", "SetServerPath", "RemoveLastDir",    "IsXMLConfig",       "ForceXML",   "ForceReg",
        "ForceScan",     "IsWin9x",       "ScanWin9x",        "GetErrorMsg",
    };
    // The sets are compared for equality, so any extra defined dynamic symbol fails the test, not
    // just a missing export.
    EXPECT_EQ(DefinedDynamicSymbols(SELVARO_LIBRARY_FILE), expected);
}

// The test uses no fixture, so it sets up its own temporary roots. ForceReg selects the registry
// so that every read and write reaches the null checks.
TEST(Exports, NullPointersFromAHostAreAnsweredNotFollowed)
{
    testsupport::TempDir temp;
    setenv("SELVARO_UNIT_ROOT", temp.Path().c_str(), 1);
    setenv("SELVARO_REGISTRY_ROOT", (temp / "registry").c_str(), 1);
    const selvarotest::SelvaroLibrary lib;
    lib.ForceReg();
    // A null output buffer or name makes reads answer 5, and a null name or value makes writes
    // answer 6.
    EXPECT_EQ(lib.ReadSrvParam("port", nullptr), 5);
    EXPECT_EQ(lib.ReadSrv(nullptr).first, 5);
    EXPECT_EQ(lib.WriteSrvParam(nullptr, "x"), 6);
    EXPECT_EQ(lib.WriteSrvParam("port", nullptr), 6);
    EXPECT_EQ(lib.ReadService(nullptr, "port").first, 5);
    EXPECT_EQ(lib.WriteServiceParam(nullptr, "port", "x"), 6);
    // The calls that only fill or take a path or message answer 0 to a null pointer, and
    // SetServerPath(nullptr) leaves the path empty.
    EXPECT_EQ(lib.GetServerPath(nullptr), 0);
    EXPECT_EQ(lib.GetErrorMsg(0, nullptr), 0);
    EXPECT_EQ(lib.RemoveLastDir(nullptr), 0);
    EXPECT_EQ(lib.SetServerPath(nullptr), 0);
    EXPECT_EQ(lib.ServerPath().second, "");
}

}  // namespace
