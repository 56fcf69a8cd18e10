// Whether an object's virtual function is still a base class's own: the
// object's entry for it in its virtual table against the entry in the base
// class's table. The reader asks it once per read, for getbytes and
// readevent, so that a class that replaced neither takes the bytes the
// window holds directly, as the library's own classes do.
//
// The entry's place in the table comes from a pointer to the member
// function, whose form the C++ ABI of the target fixes: in the common ABI
// of x86 and x86-64, the pointer field holds 1 plus the entry's byte offset
// and the adjustment is 0; in its ARM and AArch64 variant, the pointer field
// holds the offset and the adjustment 1 (twice the adjustment, plus 1 for a
// virtual function). Every other target, and a representation that is not
// the expected one, gives no answer: the function counts as replaced, which
// is always safe (the reader then takes every byte through getbytes and
// every event through readevent).
//
// Only object representations are read (memcpy): the object's table
// pointer, which such an ABI keeps at the start of every object of a
// class with virtual functions, and an entry of that table and of the
// base's. A table whose entries are not plain addresses (relative or
// signed entries) compares unequal and so falls back too. Internal: the
// library's sources and tests include it, it is not installed.
#ifndef SMFKIT_VTABLE_H
#define SMFKIT_VTABLE_H

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace smfkit {
namespace vtable {

// The form of a pointer to a virtual member function.
enum class Layout {
    oddoffset,  // ptr = 1 + byte offset, adj = 0 (x86, x86-64)
    armoffset,  // ptr = byte offset, adj = 1 (ARM, AArch64)
    unknown,    // no answer: every function counts as replaced
};

#if defined(__GNUC__) && !defined(_MSC_VER) && (defined(__x86_64__) || defined(__i386__))
constexpr Layout target = Layout::oddoffset;
#elif defined(__GNUC__) && !defined(_MSC_VER) && (defined(__aarch64__) || defined(__arm__)) && \
    !defined(__arm64e__)
constexpr Layout target = Layout::armoffset;
#else
constexpr Layout target = Layout::unknown;
#endif

// The table pointer of a polymorphic object.
inline const void* tableof(const void* object)
{
    const void* table;
    std::memcpy(&table, object, sizeof table);
    return table;
}

// The byte offset of the table entry that the pointer to a virtual member
// function f names, or -1 when its representation is not the layout's.
template <Layout layout, class F>
long entryoffset(F f)
{
    struct Rep {
        uintptr_t ptr;
        ptrdiff_t adj;
    };
    if constexpr (layout == Layout::unknown || sizeof(F) != sizeof(Rep)) {
        return -1;
    } else {
        Rep r;
        std::memcpy(&r, &f, sizeof r);
        uintptr_t offset = layout == Layout::oddoffset ? r.ptr - 1 : r.ptr;
        bool virtualform = layout == Layout::oddoffset ? (r.ptr & 1) && r.adj == 0 : r.adj == 1;
        // An entry is pointer-aligned, and the offset of one of a class with
        // 63 virtual functions stays far below this bound.
        const uintptr_t most = 1u << 16;
        return virtualform && offset % sizeof(void*) == 0 && offset < most ? static_cast<long>(offset) : -1;
    }
}

// True when object's entry for the virtual function f (declared in the
// class whose table is basetable, a base of the object's class) is the
// base's own: no class between them replaced it. False when they differ
// or the layout gives no answer.
template <Layout layout = target, class F>
bool ownentry(const void* object, const void* basetable, F f)
{
    long offset = entryoffset<layout>(f);
    if (offset < 0 || !object || !basetable)
        return false;
    const unsigned char* table = static_cast<const unsigned char*>(tableof(object));
    if (!table)
        return false;
    if (table == basetable)
        return true;
    unsigned char mine[sizeof(void (*)())];
    unsigned char base[sizeof mine];
    std::memcpy(mine, table + offset, sizeof mine);
    std::memcpy(base, static_cast<const unsigned char*>(basetable) + offset, sizeof base);
    return std::memcmp(mine, base, sizeof mine) == 0;
}

}  // namespace vtable
}  // namespace smfkit

#endif
