// read() and notes(): a whole file into records.
#include "read.h"

#include "input.h"
#include "results.h"

#include <string>
#include <unordered_map>

namespace smfkit_python {

py::dict logdict(const ReadLog& log, bool ok, int64_t failpos)
{
    auto reports = [](const std::vector<Report>& v) {
        py::list l;
        for (const Report& r : v)
            l.append(py::make_tuple(r.position, py::str(r.text)));
        return l;
    };
    py::dict d;
    d["format"] = log.format;
    d["ntracks"] = log.ntracks;
    d["division"] = log.division;
    d["errors"] = reports(log.errors);
    d["warnings"] = reports(log.warnings);
    d["dropped_warnings"] = log.droppedwarnings;
    d["ok"] = ok;
    d["position"] = failpos;
    return d;
}

namespace {

// Every event, its bytes in one block.
struct AllEvents {
    std::vector<Record> records;
    std::string payload;

    void event(const Record& r, const unsigned char* bytes, uint32_t n)
    {
        records.push_back(r);
        if (n) {
            Record& k = records.back();
            k.offset = static_cast<uint32_t>(payload.size());
            k.length = n;
            payload.append(reinterpret_cast<const char*>(bytes), n);
        }
    }
    void endoftrack(int, int64_t, double) {}
};

// A note as the dtype NOTE_DTYPE in smfkit/__init__.py has it, 40 bytes.
struct Note {
    double startms;
    double endms;
    int64_t start;
    int64_t end;  // -1 while the note is open
    uint16_t track;
    uint8_t channel;
    uint8_t pitch;
    uint8_t velocity;
    uint8_t offvelocity;
    uint8_t pad[2];
};
static_assert(sizeof(Note) == 40, "Note is the dtype's 40 bytes");

// Pairs note-ons with note-offs, first in, first out, per track, channel
// and pitch; the notes in the order of their note-ons.
struct Pairing {
    std::vector<Note> notes;
    // The open notes of each key as a list through next: its first and
    // last note, -1 when none is open.
    struct Open {
        int32_t first = -1;
        int32_t last = -1;
    };
    std::unordered_map<uint32_t, Open> open;
    std::vector<int32_t> next;
    bool closeatend = true;

    static uint32_t key(int track, int channel, int pitch)
    {
        return static_cast<uint32_t>(track) << 12 | static_cast<uint32_t>(channel) << 8 | static_cast<uint32_t>(pitch);
    }

    void event(const Record& r, const unsigned char*, uint32_t)
    {
        int kind = r.status >> 4;
        if (kind != 0x8 && kind != 0x9)
            return;
        Open& o = open[key(r.track, r.channel, r.data1)];
        if (kind == 0x9 && r.data2 != 0) {
            int32_t i = static_cast<int32_t>(notes.size());
            notes.push_back({r.ms, 0.0, r.tick, -1, r.track, static_cast<uint8_t>(r.channel), r.data1, r.data2, 0, {}});
            next.push_back(-1);
            if (o.last >= 0)
                next[static_cast<size_t>(o.last)] = i;
            else
                o.first = i;
            o.last = i;
            return;
        }
        if (o.first < 0)
            return;  // a note-off without a note: nothing to end
        Note& n = notes[static_cast<size_t>(o.first)];
        n.end = r.tick;
        n.endms = r.ms;
        n.offvelocity = r.data2;
        o.first = next[static_cast<size_t>(o.first)];
        if (o.first < 0)
            o.last = -1;
    }

    // Notes still open when their track ends end there.
    void endoftrack(int track, int64_t tick, double ms)
    {
        if (!closeatend)
            return;
        for (auto& [k, o] : open) {
            if (static_cast<int>(k >> 12) != track)
                continue;
            for (int32_t i = o.first; i >= 0; i = next[static_cast<size_t>(i)]) {
                notes[static_cast<size_t>(i)].end = tick;
                notes[static_cast<size_t>(i)].endms = ms;
            }
            o.first = o.last = -1;
        }
    }

    // The notes that ended; open ones are left out.
    void dropopen()
    {
        size_t k = 0;
        for (const Note& n : notes)
            if (n.end >= 0)
                notes[k++] = n;
        notes.resize(k);
    }
};

}  // namespace

const char* libraryversion() { return version(); }

py::tuple read(const py::object& source, bool merged)
{
    Input in(source);
    AllEvents all;
    ReadLog log;
    int64_t failpos;
    bool ok;
    {
        py::gil_scoped_release nogil;
        // About one event every three bytes in typical files.
        all.records.reserve(static_cast<size_t>(in.size() / 3 + 16));
        ok = readall(in, merged, all, log, failpos);
    }
    py::bytes payload(all.payload);
    return py::make_tuple(handover(std::move(all.records)), payload, logdict(log, ok, failpos));
}

py::tuple notes(const py::object& source, bool merged, bool closeopen)
{
    Input in(source);
    Pairing pairing;
    pairing.closeatend = closeopen;
    ReadLog log;
    int64_t failpos;
    bool ok;
    {
        py::gil_scoped_release nogil;
        // A read that fails leaves the notes open that it had not ended:
        // they are left out like the unmatched ones.
        ok = readall(in, merged, pairing, log, failpos);
        pairing.dropopen();
    }
    return py::make_tuple(handover(std::move(pairing.notes)), logdict(log, ok, failpos));
}

}  // namespace smfkit_python
