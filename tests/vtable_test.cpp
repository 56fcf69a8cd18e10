// Whether an object's getbytes and readevent are still MidiRead's own, from
// its virtual table: every way a program derives a reader class (plain,
// final, through a class that replaced one of them, beside another base
// with virtual functions), and the answer where the layout is unknown.
#include "testutil.h"

#include "smfkit/vtable.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

using namespace testutil;
namespace vtable = smfkit::vtable;

namespace {

const unsigned char empty[1] = {0};

// Callbacks only: what most programs write.
template <class Base>
class Natural : public Base {
public:
    Natural() : Base(empty, 0) {}
    void noteon(int, int, int) override { notes++; }
    long notes = 0;
};

template <class Base>
class Final final : public Natural<Base> {};

// getbytes replaced, wrapping the base's.
class Wrapped : public Natural<MidiRead> {
public:
    const unsigned char* getbytes(int32_t n) override { return MidiRead::getbytes(n); }
};

// A class below the one that replaced getbytes, replacing nothing itself.
class BelowWrapped : public Wrapped {
public:
    void noteoff(int, int, int) override {}
};

class OwnEvent : public Natural<MidiRead> {
public:
    int32_t readevent(int32_t end) override { return MidiRead::readevent(end); }
};

class BelowOwnEvent final : public OwnEvent {};

// A base with virtual functions of its own before the reader: the reader
// is not at the object's start, and has a table of its own there.
class Listener {
public:
    virtual ~Listener() = default;
    virtual void heard() {}
    int count = 0;
};

class Beside : public Listener, public Natural<MidiRead> {
public:
    void heard() override { count++; }
};

class BesideWrapped : public Listener, public Natural<MidiRead> {
public:
    const unsigned char* getbytes(int32_t n) override { return MidiRead::getbytes(n); }
};

class Virtually : public virtual Natural<MidiRead> {};

struct Case {
    const char* name;
    std::function<std::unique_ptr<MidiRead>()> make;
    bool getbytes, readevent;  // MidiRead's own
};

template <class R>
Case row(const char* name, bool getbytes, bool readevent)
{
    return {name, [] { return std::unique_ptr<MidiRead>(new R()); }, getbytes, readevent};
}

const std::vector<Case> cases = {
    {"MidiRead itself", [] { return std::unique_ptr<MidiRead>(new MidiRead(empty, 0)); }, true, true},
    row<Natural<MidiRead>>("natural", true, true),
    row<Final<MidiRead>>("final, not bound", true, true),
    row<Natural<MidiMergeRead>>("natural merging reader", true, true),
    row<Final<MidiCopy>>("final copy", true, true),
    row<Wrapped>("getbytes replaced", false, true),
    row<BelowWrapped>("below a class that replaced getbytes", false, true),
    row<OwnEvent>("readevent replaced", true, false),
    row<BelowOwnEvent>("final, below a class that replaced readevent", true, false),
    row<Beside>("beside another base", true, true),
    row<BesideWrapped>("beside another base, getbytes replaced", false, true),
    row<Virtually>("a virtual base", true, true),
};

// MidiRead's own table, as its constructor sees it.
const void* readertable()
{
    static MidiRead plain(empty, 0);
    return vtable::tableof(static_cast<const MidiRead*>(&plain));
}

}  // namespace

TEST(Vtable, ReplacedFunctionsAreTold)
{
    if (vtable::target == vtable::Layout::unknown)
        GTEST_SKIP() << "no virtual table layout known for this target: every function counts as replaced";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::unique_ptr<MidiRead> r = c.make();
        EXPECT_EQ(vtable::ownentry(r.get(), readertable(), &MidiRead::getbytes), c.getbytes);
        EXPECT_EQ(vtable::ownentry(r.get(), readertable(), &MidiRead::readevent), c.readevent);
    }
}

// Where the layout gives no answer (another target, or a pointer to a
// member function of another form), every function counts as replaced:
// the reader then takes every byte through getbytes, which is right for
// any class.
TEST(Vtable, UnknownLayoutCountsAsReplaced)
{
    const vtable::Layout other =
        vtable::target == vtable::Layout::oddoffset ? vtable::Layout::armoffset : vtable::Layout::oddoffset;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::unique_ptr<MidiRead> r = c.make();
        EXPECT_FALSE(vtable::ownentry<vtable::Layout::unknown>(r.get(), readertable(), &MidiRead::getbytes));
        EXPECT_FALSE(vtable::ownentry<vtable::Layout::unknown>(r.get(), readertable(), &MidiRead::readevent));
        EXPECT_FALSE(vtable::ownentry<other>(r.get(), readertable(), &MidiRead::getbytes));
        EXPECT_FALSE(vtable::ownentry<other>(r.get(), readertable(), &MidiRead::readevent));
    }
    EXPECT_EQ(vtable::entryoffset<vtable::Layout::unknown>(&MidiRead::getbytes), -1);
}
