// Function names for code addresses from an ELF file's own symbol table
// (.symtab), which a program that exports nothing still has unless it is
// stripped: what the compile log's backtraces use to name our functions in
// saver_player, a static executable whose dynamic symbol table is empty.
#pragma once

#include <elf.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace compilelog {

class ElfFunctionNames {
public:
    // Reads the function symbols of a 64-bit ELF file; an unreadable file,
    // another format or a stripped file leaves the table empty.
    explicit ElfFunctionNames(const char* path)
    {
        const int fd = open(path, O_RDONLY | O_CLOEXEC);
        if (fd < 0)
            return;
        struct stat st { };
        if (fstat(fd, &st) == 0 && st.st_size > 0) {
            size_ = size_t(st.st_size);
            void* map = mmap(nullptr, size_, PROT_READ, MAP_PRIVATE, fd, 0);
            if (map != MAP_FAILED)
                map_ = static_cast<const unsigned char*>(map);
            else
                size_ = 0;
        }
        close(fd);
        if (map_)
            Read();
    }
    ~ElfFunctionNames()
    {
        if (map_)
            munmap(const_cast<unsigned char*>(map_), size_);
    }
    ElfFunctionNames(const ElfFunctionNames&) = delete;
    ElfFunctionNames& operator=(const ElfFunctionNames&) = delete;

    size_t Count() const { return functions_.size(); }

    // The (mangled) name of the function whose code holds `address`, a
    // symbol value as the file gives it (for a position-independent file,
    // the offset from its load address), and the offset into it; null when
    // no function holds it.
    const char* Find(uint64_t address, uint64_t* offset) const
    {
        auto it = std::upper_bound(
            functions_.begin(), functions_.end(), address, [](uint64_t a, const Function& f) { return a < f.start; });
        // A function's cold part or a local label may lie between a function's
        // start and the address: look a few symbols back.
        for (int back = 0; back < kLookBack && it != functions_.begin(); ++back) {
            --it;
            if (address < it->start + std::max<uint64_t>(it->size, 1)) {
                if (offset)
                    *offset = address - it->start;
                return it->name;
            }
        }
        return nullptr;
    }

private:
    struct Function {
        uint64_t start, size;
        const char* name;
    };
    static constexpr int kLookBack = 8;

    template <typename T> const T* At(uint64_t offset, uint64_t count = 1) const
    {
        if (offset > size_ || count > (size_ - offset) / sizeof(T))
            return nullptr;
        return reinterpret_cast<const T*>(map_ + offset);
    }

    void Read()
    {
        const auto* header = At<Elf64_Ehdr>(0);
        if (!header || std::memcmp(header->e_ident, ELFMAG, SELFMAG) != 0 || header->e_ident[EI_CLASS] != ELFCLASS64
            || header->e_shentsize != sizeof(Elf64_Shdr))
            return;
        const auto* sections = At<Elf64_Shdr>(header->e_shoff, header->e_shnum);
        if (!sections)
            return;
        for (unsigned i = 0; i < header->e_shnum; ++i) {
            const Elf64_Shdr& table = sections[i];
            if (table.sh_type != SHT_SYMTAB || table.sh_link >= header->e_shnum
                || table.sh_entsize != sizeof(Elf64_Sym))
                continue;
            const Elf64_Shdr& strings = sections[table.sh_link];
            const auto* symbols = At<Elf64_Sym>(table.sh_offset, table.sh_size / sizeof(Elf64_Sym));
            const char* names = At<char>(strings.sh_offset, strings.sh_size);
            if (!symbols || !names || strings.sh_size == 0 || names[strings.sh_size - 1] != 0)
                continue;
            for (uint64_t s = 0; s < table.sh_size / sizeof(Elf64_Sym); ++s) {
                const Elf64_Sym& symbol = symbols[s];
                if (ELF64_ST_TYPE(symbol.st_info) != STT_FUNC || symbol.st_shndx == SHN_UNDEF
                    || symbol.st_name >= strings.sh_size)
                    continue;
                functions_.push_back(Function { symbol.st_value, symbol.st_size, names + symbol.st_name });
            }
        }
        std::sort(functions_.begin(), functions_.end(), [](const Function& a, const Function& b) {
            return a.start < b.start || (a.start == b.start && a.size > b.size);
        });
    }

    const unsigned char* map_ = nullptr;
    size_t size_ = 0;
    std::vector<Function> functions_;
};

} // namespace compilelog
