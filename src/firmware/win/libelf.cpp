// SPDX-License-Identifier: MIT
#include "gelf.h"

#include <cstring>
#include <list>
#include <string>
#include <vector>

// A section handle holds no header data, just the section's number and its file; gelf_getshdr()
// reads the header from the bytes at each call. The handles live in Elf::sections and end with
// elf_end().
struct Elf_Scn
{
    Elf *elf;
    std::size_t index;
};

// An open file over the caller's buffer. elf_memory() keeps the pointer and copies nothing, so the
// buffer must outlive this object and the chunks and strings handed out from it. The class and
// byte order are settled there once, and field() and the size helpers go by them.
struct Elf
{
    const unsigned char *bytes;
    std::size_t size;
    Elf_Kind kind;
    bool is64;
    bool bigEndian;
    // A list, because adding a chunk must not move the earlier ones, whose addresses callers hold.
    std::list<Elf_Data> chunks;    // handed out by elf_getdata_rawchunk, valid until elf_end
    std::vector<Elf_Scn> sections; // handed out by elf_nextscn, made at its first call
};

namespace {

// One per thread, and a successful call does not clear it, so the text is meaningful only right
// after a call that reported failure.
thread_local std::string lastError;

// Lets a failure be one return statement. Callers name T themselves, since a default argument
// gives the compiler nothing to deduce it from.
template <typename T> T *failed(const char *message, T *result = nullptr)
{
    lastError = message;
    return result;
}

// Reads an unsigned field of `width` bytes in the file's byte order; the caller has checked
// that it lies inside the file.
std::uint64_t field(const Elf *elf, std::size_t offset, std::size_t width)
{
    std::uint64_t value = 0;
    for (std::size_t i = 0; i < width; ++i) {
        // Walks from the most significant byte to the least. The bytes 34 12 in a little-endian
        // file are read as 0x12, then 0x34, giving 0x1234; the host's own byte order plays no
        // part.
        const std::size_t at = elf->bigEndian ? offset + i : offset + width - 1 - i;
        value = value << 8 | elf->bytes[at];
    }
    return value;
}

// Subtracts instead of adding offset and length, which could wrap around for huge values from a
// file. With a size of 100, offset 90 and length 20 fail because 20 > 10; offset 100 with length 0
// fits.
bool fits(const Elf *elf, std::uint64_t offset, std::uint64_t length)
{
    return offset <= elf->size && length <= elf->size - offset;
}

// Header and table entry sizes of the two classes (System V ABI, "ELF Header").
std::size_t ehdrSize(const Elf *elf)
{
    return elf->is64 ? sizeof(Elf64_Ehdr) : sizeof(Elf32_Ehdr);
}

std::size_t phdrSize(const Elf *elf)
{
    return elf->is64 ? sizeof(Elf64_Phdr) : sizeof(Elf32_Phdr);
}

std::size_t shdrSize(const Elf *elf)
{
    return elf->is64 ? sizeof(Elf64_Shdr) : sizeof(Elf32_Shdr);
}

// Section header `index`, which must lie inside the file.
bool readShdr(Elf *elf, std::uint64_t shoff, std::size_t index, GElf_Shdr *header)
{
    const std::size_t entry = shdrSize(elf);
    // Counts whole entries after shoff: with 1000 bytes, shoff 900 and 40-byte entries, 100 / 40
    // leaves indexes 0 and 1. The first test must come first, or the subtraction would wrap.
    if (shoff > elf->size || index >= (elf->size - shoff) / entry) {
        lastError = "section header table goes past the end of the file";
        return false;
    }
    const std::size_t at = std::size_t(shoff) + index * entry;
    // The offsets below follow from this width: sh_link is at 8 + 4 * word, which is 24 in the
    // 32-bit class and 40 in the 64-bit one.
    const std::size_t word = elf->is64 ? 8 : 4; // the class's Xword/Addr/Off fields
    header->sh_name = Elf64_Word(field(elf, at, 4));
    header->sh_type = Elf64_Word(field(elf, at + 4, 4));
    header->sh_flags = field(elf, at + 8, word);
    header->sh_addr = field(elf, at + 8 + word, word);
    header->sh_offset = field(elf, at + 8 + 2 * word, word);
    header->sh_size = field(elf, at + 8 + 3 * word, word);
    header->sh_link = Elf64_Word(field(elf, at + 8 + 4 * word, 4));
    header->sh_info = Elf64_Word(field(elf, at + 12 + 4 * word, 4));
    header->sh_addralign = field(elf, at + 16 + 4 * word, word);
    header->sh_entsize = field(elf, at + 16 + 5 * word, word);
    return true;
}

} // namespace

unsigned elf_version(unsigned version)
{
    return version == EV_CURRENT ? EV_CURRENT : EV_NONE;
}

// Returns nullptr only for a null image. Contents that are not ELF still give an object, of kind
// ELF_K_NONE, so callers must ask elf_kind() too. Either way the object is released with
// elf_end().
Elf *elf_memory(char *image, std::size_t size)
{
    if (!image)
        return failed<Elf>("no file contents");
    auto *elf = new Elf{
        reinterpret_cast<const unsigned char *>(image), size, ELF_K_NONE, false, false, {}, {}};
    // The size is tested first so that memcmp and the e_ident reads below stay inside the buffer.
    if (size < EI_NIDENT || std::memcmp(image, ELFMAG, SELFMAG) != 0)
        return elf;
    const unsigned char elfClass = elf->bytes[EI_CLASS];
    const unsigned char data = elf->bytes[EI_DATA];
    if ((elfClass != ELFCLASS32 && elfClass != ELFCLASS64) ||
        (data != ELFDATA2LSB && data != ELFDATA2MSB))
        return elf;
    elf->is64 = elfClass == ELFCLASS64;
    elf->bigEndian = data == ELFDATA2MSB;
    // Needs is64 set already, as ehdrSize() depends on it. A 60-byte file is long enough for the
    // 52-byte 32-bit header but not for the 64-byte one. ELF_K_ELF thus promises that the whole
    // file header is present.
    elf->kind = size >= ehdrSize(elf) ? ELF_K_ELF : ELF_K_NONE;
    return elf;
}

Elf_Kind elf_kind(Elf *elf)
{
    return elf ? elf->kind : ELF_K_NONE;
}

// Frees the section handles and chunk descriptors along with the object, but not the image, which
// stays the caller's. Null is accepted.
int elf_end(Elf *elf)
{
    delete elf;
    return 0;
}

// The pointer goes into this thread's lastError, so a later failure can change or invalidate the
// text; copy it to keep it.
const char *elf_errmsg(int)
{
    return lastError.empty() ? nullptr : lastError.c_str();
}

GElf_Ehdr *gelf_getehdr(Elf *elf, GElf_Ehdr *header)
{
    // This check is what lets the field() calls below go without bounds checks of their own.
    if (!elf || elf->kind != ELF_K_ELF)
        return failed<GElf_Ehdr>("not an ELF file");
    // Copied raw, so e_ident still names the file's class and byte order, while the other fields
    // come out widened and in the host's order.
    std::memcpy(header->e_ident, elf->bytes, EI_NIDENT);
    // Field offsets: 32-bit class first, 64-bit second (System V ABI, "ELF Header").
    const bool w = elf->is64;
    const std::size_t addr = w ? 8 : 4;
    header->e_type = Elf64_Half(field(elf, 16, 2));
    header->e_machine = Elf64_Half(field(elf, 18, 2));
    header->e_version = Elf64_Word(field(elf, 20, 4));
    header->e_entry = field(elf, 24, addr);
    header->e_phoff = field(elf, 24 + addr, addr);
    header->e_shoff = field(elf, 24 + 2 * addr, addr);
    // Start of the fields after the three address-sized ones: 36 in the 32-bit class, 48 in the
    // 64-bit one. Their widths are the same in both.
    const std::size_t rest = 24 + 3 * addr;
    header->e_flags = Elf64_Word(field(elf, rest, 4));
    header->e_ehsize = Elf64_Half(field(elf, rest + 4, 2));
    header->e_phentsize = Elf64_Half(field(elf, rest + 6, 2));
    header->e_phnum = Elf64_Half(field(elf, rest + 8, 2));
    header->e_shentsize = Elf64_Half(field(elf, rest + 10, 2));
    header->e_shnum = Elf64_Half(field(elf, rest + 12, 2));
    header->e_shstrndx = Elf64_Half(field(elf, rest + 14, 2));
    return header;
}

int elf_getphdrnum(Elf *elf, std::size_t *count)
{
    GElf_Ehdr header;
    if (!gelf_getehdr(elf, &header))
        return -1;
    if (header.e_phnum != PN_XNUM) {
        *count = header.e_phnum;
        return 0;
    }
    // More entries than e_phnum holds: the count is section header 0's sh_info.
    const std::size_t shdr = elf->is64 ? sizeof(Elf64_Shdr) : sizeof(Elf32_Shdr);
    // The whole entry must be in the file before sh_info is read from it; that field lies at 28 or
    // 44, the same place readShdr() finds it.
    if (header.e_shoff == 0 || !fits(elf, header.e_shoff, shdr)) {
        lastError = "invalid section header";
        return -1;
    }
    *count = std::size_t(field(elf, std::size_t(header.e_shoff) + (elf->is64 ? 44 : 28), 4));
    return 0;
}

// Fails only when there is no ELF header to read. A missing or cut-off table is a success with a
// count of 0.
int elf_getshdrnum(Elf *elf, std::size_t *count)
{
    GElf_Ehdr header;
    if (!gelf_getehdr(elf, &header))
        return -1;
    // libelf's rule for a file in memory: a table that is not all in the file has no sections.
    *count = 0;
    const std::size_t entry = shdrSize(elf);
    if (header.e_shoff == 0 || header.e_shoff > elf->size)
        return 0;
    std::size_t declared = header.e_shnum;
    if (declared == 0) {
        // No more than 0xFF00 fit the header: a larger count is section header 0's sh_size.
        GElf_Shdr first;
        if (!readShdr(elf, header.e_shoff, 0, &first))
            return 0;
        declared = std::size_t(first.sh_size);
    }
    // All or nothing: with 200 bytes left and 64-byte entries, 3 declared sections are reported as
    // 3, but 4 are reported as 0.
    if (declared <= (elf->size - header.e_shoff) / entry)
        *count = declared;
    return 0;
}

// Passes on the index as the file gives it, without comparing it with the section count;
// elf_strptr() checks it when it is used.
int elf_getshdrstrndx(Elf *elf, std::size_t *index)
{
    GElf_Ehdr header;
    if (!gelf_getehdr(elf, &header))
        return -1;
    if (header.e_shstrndx != SHN_XINDEX) {
        *index = header.e_shstrndx;
        return 0;
    }
    GElf_Shdr first;
    if (!readShdr(elf, header.e_shoff, 0, &first))
        return -1;
    *index = first.sh_link;
    return 0;
}

Elf_Scn *elf_nextscn(Elf *elf, Elf_Scn *scn)
{
    if (!elf || elf->kind != ELF_K_ELF)
        return failed<Elf_Scn>("not an ELF file");
    // Filled before the first handle goes out and not resized after that, so the pointers returned
    // below stay valid.
    if (elf->sections.empty()) {
        std::size_t count = 0;
        if (elf_getshdrnum(elf, &count) != 0)
            return nullptr;
        // Only as many as the file can hold: a count from a damaged header is not trusted.
        const std::size_t room = elf->size / shdrSize(elf);
        elf->sections.reserve(count < room ? count : room);
        for (std::size_t i = 0; i < count && i < room; ++i)
            elf->sections.push_back(Elf_Scn{elf, i});
    }
    // Starts at 1 because entry 0 is the reserved null section. The nullptr after the last section
    // leaves lastError as it was.
    const std::size_t next = scn ? scn->index + 1 : 1;
    return next < elf->sections.size() ? &elf->sections[next] : nullptr;
}

std::size_t elf_ndxscn(Elf_Scn *scn)
{
    return scn ? scn->index : SHN_UNDEF;
}

GElf_Shdr *gelf_getshdr(Elf_Scn *scn, GElf_Shdr *header)
{
    if (!scn)
        return failed<GElf_Shdr>("no section");
    GElf_Ehdr ehdr;
    if (!gelf_getehdr(scn->elf, &ehdr) || !readShdr(scn->elf, ehdr.e_shoff, scn->index, header))
        return nullptr;
    return header;
}

// Returns a pointer into the caller's image, not a copy. It must not be written through or freed.
char *elf_strptr(Elf *elf, std::size_t section, std::size_t offset)
{
    GElf_Ehdr ehdr;
    GElf_Shdr strings;
    if (!gelf_getehdr(elf, &ehdr) || !readShdr(elf, ehdr.e_shoff, section, &strings))
        return nullptr;
    if (strings.sh_type != SHT_STRTAB)
        return failed<char>("not a string table section");
    // The section must lie in the file as a whole before offset is measured against it. An offset
    // equal to sh_size is already outside.
    if (!fits(elf, strings.sh_offset, strings.sh_size) || offset >= strings.sh_size)
        return failed<char>("invalid string offset");
    const auto *start = elf->bytes + strings.sh_offset + offset;
    // Searches only up to the section's end, so a caller reading to the NUL stays within the
    // table.
    if (!std::memchr(start, 0, std::size_t(strings.sh_size - offset)))
        return failed<char>("string not terminated within its section");
    return const_cast<char *>(reinterpret_cast<const char *>(start));
}

int gelf_getclass(Elf *elf)
{
    return elf && elf->kind == ELF_K_ELF ? (elf->is64 ? ELFCLASS64 : ELFCLASS32) : ELFCLASSNONE;
}

// Sizes depend on the file's class: 3 program headers take 96 bytes in a 32-bit file and 168 in a
// 64-bit one.
std::size_t gelf_fsize(Elf *elf, Elf_Type type, std::size_t count, unsigned version)
{
    if (!elf || version != EV_CURRENT)
        return 0;
    switch (type) {
    case ELF_T_BYTE:
        return count;
    case ELF_T_EHDR:
        return count * ehdrSize(elf);
    case ELF_T_PHDR:
        return count * phdrSize(elf);
    case ELF_T_SHDR:
        return count * (elf->is64 ? sizeof(Elf64_Shdr) : sizeof(Elf32_Shdr));
    }
    return 0;
}

GElf_Phdr *gelf_getphdr(Elf *elf, int index, GElf_Phdr *header)
{
    GElf_Ehdr ehdr;
    std::size_t count = 0;
    if (!gelf_getehdr(elf, &ehdr) || elf_getphdrnum(elf, &count) != 0)
        return nullptr;
    if (index < 0 || std::size_t(index) >= count)
        return failed<GElf_Phdr>("invalid index");
    const std::size_t entry = phdrSize(elf);
    // The declared count may promise more than the file holds, so the entry's place is checked
    // against the file size as well.
    if (ehdr.e_phoff > elf->size || std::size_t(index) >= (elf->size - ehdr.e_phoff) / entry)
        return failed<GElf_Phdr>("program header table goes past the end of the file");
    const std::size_t at = std::size_t(ehdr.e_phoff) + std::size_t(index) * entry;
    header->p_type = Elf64_Word(field(elf, at, 4));
    // The two classes order their fields differently: p_flags is at 4 in the 64-bit entry and at
    // 24 in the 32-bit one.
    if (elf->is64) {
        header->p_flags = Elf64_Word(field(elf, at + 4, 4));
        header->p_offset = field(elf, at + 8, 8);
        header->p_vaddr = field(elf, at + 16, 8);
        header->p_paddr = field(elf, at + 24, 8);
        header->p_filesz = field(elf, at + 32, 8);
        header->p_memsz = field(elf, at + 40, 8);
        header->p_align = field(elf, at + 48, 8);
    } else {
        header->p_offset = field(elf, at + 4, 4);
        header->p_vaddr = field(elf, at + 8, 4);
        header->p_paddr = field(elf, at + 12, 4);
        header->p_filesz = field(elf, at + 16, 4);
        header->p_memsz = field(elf, at + 20, 4);
        header->p_flags = Elf64_Word(field(elf, at + 24, 4));
        header->p_align = field(elf, at + 28, 4);
    }
    return header;
}

// Hands out a view of the image: d_buf points into it, and type is only recorded. Multi-byte
// values in it keep the file's byte order, unlike the headers read through the gelf calls.
Elf_Data *elf_getdata_rawchunk(Elf *elf, std::int64_t offset, std::size_t size, Elf_Type type)
{
    if (!elf || elf->kind != ELF_K_ELF)
        return failed<Elf_Data>("not an ELF file");
    // The sign is tested before the cast, which would turn a negative offset into a huge one.
    if (offset < 0 || !fits(elf, std::uint64_t(offset), size))
        return failed<Elf_Data>("invalid offset or size: past the end of the file");
    elf->chunks.push_back(Elf_Data{const_cast<unsigned char *>(elf->bytes) + offset, type,
                                   EV_CURRENT, size, offset, 1});
    return &elf->chunks.back();
}
