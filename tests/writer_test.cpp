// Writer: events as values written back. A copy made with it reads back as
// the same events; a value no file may hold is an error value.
#include "randomsmf.h"
#include "testutil.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace testutil;
using smfkit::Errc;
using smfkit::Event;

namespace {

// A meta type above 127, which only a damaged file holds and the writer
// refuses: such events are neither copied nor compared.
bool refused(const Event& e)
{
    return e.metatype() > 127;
}

Event sevenbit(const Event& e)
{
    Event v = e;
    if (v.ischannel()) {
        v.data[0] &= 0x7F;
        v.data[1] &= 0x7F;
    }
    return v;
}

// The events of a file, one line each; a note-off is written in either of
// its two forms, so it is listed as one. A damaged file's data bytes of 8
// bits, which the writer refuses, are listed (and copied) as their low 7.
// (Left out, their delta times would add up to pauses longer than a delta
// time holds.)
std::vector<std::string> events(const smfkit::File& file)
{
    std::vector<std::string> lines;
    smfkit::Events all = file.events();
    for (const Event& e : all) {
        // The writer ends every track itself, also one that had no end.
        if (refused(e) || e.metatype() == 0x2F)
            continue;
        Event v = sevenbit(e);
        int status = v.isnoteoff() && v.velocity() == 0 ? 0x80 | v.channel() : v.status;
        lines.push_back(format("%d %llu %02X [%s]", v.track, static_cast<unsigned long long>(v.tick), status,
                               hex(v.bytes(), v.size()).c_str()));
    }
    EXPECT_FALSE(all.error()) << all.error().text;
    return lines;
}

// Copies in into a file with the Writer and reads it back.
void expectcopy(const Bytes& in)
{
    smfkit::File original = smfkit::File::open(in.data(), in.size());
    ASSERT_TRUE(original.ready());
    smfkit::Events check = original.events();
    for (const Event& e : check)
        (void)e;
    if (check.error())
        return;  // a damaged file is not copied whole
    TempDir dir;
    std::string path = dir.path("copy.mid");
    smfkit::Writer out = smfkit::Writer::create(path.c_str());
    ASSERT_TRUE(out.ready());
    out.header(original.format(), original.division());
    for (const Event& e : original.events())
        if (!refused(e))
            out.write(sevenbit(e));
    smfkit::Error done = out.finish();
    smfkit::File copy = smfkit::File::open(path.c_str());
    ASSERT_TRUE(copy.ready());
    EXPECT_EQ(copy.format(), original.format());
    EXPECT_EQ(copy.ntracks(), original.ntracks());
    EXPECT_EQ(copy.division(), original.division());
    std::vector<std::string> expected = events(original);
    std::vector<std::string> got = events(copy);
    for (size_t i = 0; i < got.size() || i < expected.size(); i++) {
        if (i >= got.size() || i >= expected.size() || got[i] != expected[i]) {
            ADD_FAILURE() << "event " << i << ": " << (i < got.size() ? got[i] : "(none)") << " | "
                          << (i < expected.size() ? expected[i] : "(none)");
            break;
        }
    }
    EXPECT_FALSE(done) << done.text;
}

}  // namespace

TEST(Writer, CopiesReadBackAsTheSameEvents)
{
    for (uint64_t seed = 300; seed < 340; seed++) {
        SCOPED_TRACE(seed);
        expectcopy(randomfile(seed, false));
    }
    expectcopy(readfile(SMFKIT_SOURCE_DIR "/examples/example.mid"));
    for (const std::string& name : corpusfiles()) {
        SCOPED_TRACE(name);
        expectcopy(readfile(name));
    }
}

// An event no file may hold is left out and reported; the others are
// written, and finish() gives the first error.
TEST(Writer, ValuesNoFileMayHoldAreErrors)
{
    auto note = [](uint64_t tick, int status, int d1, int d2) {
        Event e{};
        e.tick = tick;
        e.status = static_cast<uint8_t>(status);
        e.data[0] = static_cast<uint8_t>(d1);
        e.data[1] = static_cast<uint8_t>(d2);
        return e;
    };
    const struct {
        const char* what;
        Event bad;
        Errc code;
    } rows[] = {
        {"note 200", note(10, 0x90, 200, 64), Errc::databyte},
        {"velocity 128", note(10, 0x80, 60, 128), Errc::databyte},
        {"a bend of 8-bit bytes", note(10, 0xE0, 0x00, 0x80), Errc::databyte},
    };
    TempDir dir;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        std::string path = dir.path("out.mid");
        smfkit::Writer out = smfkit::Writer::create(path.c_str());
        out.header(0, 96);
        out.write(note(0, 0x90, 60, 100));
        out.write(row.bad);
        out.write(note(20, 0x80, 60, 0));
        EXPECT_EQ(out.error().code, row.code);
        smfkit::Error done = out.finish();
        EXPECT_EQ(done.code, row.code);
        EXPECT_EQ(smfkit::errorcode(done.text), row.code);
        // The refused event's time goes on to the next one.
        EXPECT_EQ(hex(readfile(path)), hex(smf({bytes({0x00, 0x90, 0x3C, 0x64,   // note-on 60
                                                       0x14, 0x3C, 0x00,         // 20: note-off
                                                       0x00, 0xFF, 0x2F, 0x00})})));
    }
    smfkit::Writer nowhere = smfkit::Writer::create(dir.path("none/out.mid").c_str());
    EXPECT_FALSE(nowhere.ready());
    EXPECT_EQ(nowhere.error().code, Errc::notfound);
    EXPECT_EQ(nowhere.finish().code, Errc::notfound);
}
