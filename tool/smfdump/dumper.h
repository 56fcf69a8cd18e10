// What smfdump's three outputs share: the reader base class Dumper with its
// tick count and its reports, and the run of one reader over the input.
#ifndef SMFDUMP_DUMPER_H
#define SMFDUMP_DUMPER_H

#include "input.h"
#include "output.h"
#include "reportcap.h"
#include "smfdump.h"

#include "smfkit/protocol.h"
#include "smfkit/smfkit.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <type_traits>

namespace smfdump {

namespace protocol = smfkit::protocol;
using protocol::decodevarlen;

// The bytes of a system exclusive message's count field (data holds the
// count, the message and its closing F7), which are left out of its line;
// 0 for a message stored without a count field, which shows all its bytes.
inline int sysexfield(const unsigned char* data, int32_t length)
{
    uint32_t count;
    int field = decodevarlen(data, length, count);
    if (field == 0 || static_cast<long long>(field) + count != length)
        return 0;
    return field;
}

// The readers. Dumper holds what the three outputs share; Listing, Csv and
// Json are final, so that the reader's track loop is compiled for each
// (bindtrackloop) and calls their callbacks directly.

template <class Base>
class Dumper : public Base {
public:
    Dumper(const char* name) : Base(name, nullptr, 1) {}
    Dumper(const unsigned char* mem, int32_t size) : Base(mem, size, 1) {}

    int errors = 0;
    bool headerread = false;  // set by each class's header()
    Options options;

    // MidiMergeRead reads the header in its constructor, before this
    // object's callbacks exist, and keeps no tables for a file of no
    // tracks, when memory is short, or for a damaged header (reported
    // by then). Reading the header again tells these apart.
    int go()
    {
        if constexpr (merged) {
            if (!this->ready()) {
                this->seek(0);
                probe_ = true;
                int ok = this->readheader();
                probe_ = false;
                if (!ok) {
                    errors++;
                    return 0;
                }
                if (this->ntracks() == 0) {
                    this->endfile();
                    return 1;
                }
                this->error("out of memory");
                return 0;
            }
        }
        return this->run();
    }

    // The reader's tick count is 32 bits; a track may hold more ticks.
    void time(int32_t delta) override { ticks_ += static_cast<uint32_t>(delta); }

    // Reports go after the lines written so far, so that a log of both
    // streams shows them in order.
    void error(const char* message) override
    {
        errors++;
        if (probe_)
            return;
        out.flush();
        std::fprintf(stderr, "error: %s\n", message);
    }
    // At most ReportCap::limit of one text; endreports sums up the rest.
    void warning(const char* message) override
    {
        if (!warnings_.admit(message))
            return;
        out.flush();
        std::fprintf(stderr, "warning: %s\n", message);
    }
    // After the events: one line per warning text that went over the cap.
    void endreports()
    {
        out.flush();
        warnings_.summarize("warning: ", [](const char* line) { std::fputs(line, stderr); });
    }

protected:
    static constexpr bool merged = std::is_base_of<MidiMergeRead, Base>::value;

    bool probe_ = false;  // reading the header a second time: errors are known
    ReportCap warnings_;
    // The sum of the delta times of the track (of the stream, merged).
    unsigned long long ticks_ = 0;

    // The track loop compiled for the final class R (the merging reader
    // reads a file of one track with it), which also tells the reader that
    // R keeps the library's getbytes and readevent.
    template <class R>
    void bind(R* self)
    {
        this->bindtrackloop(self);
    }
};

// Runs the reader D (one of the final classes of listing.cpp, csv.cpp and
// json.cpp) over the input.
template <class D>
Outcome dump(Input& in, const Options& options)
{
    std::unique_ptr<D> d;
    if (in.mem) {
        d.reset(new D(in.mem, in.size));  // takes the image over
        in.mem = nullptr;
    } else {
        d.reset(new D(in.name));
        if (!d->getf()) {
            std::fprintf(stderr, "smfdump: %s: %s\n", in.name, std::strerror(errno));
            return {2, false};
        }
    }
    d->options = options;
    int ok = d->go();
    d->endreports();
    if (!ok || d->errors) {
        std::fprintf(stderr, "%s: midi read error at %04lX\n", in.name,
                     static_cast<unsigned long>(d->geteventpos()));
        return {2, d->headerread};
    }
    return {0, d->headerread};
}

}  // namespace smfdump

#endif
