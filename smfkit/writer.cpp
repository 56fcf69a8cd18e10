// Writer: events as values into a file, through the checked operations of
// MidiWrite.
#include "smfkit/smfkit.h"

#include <cerrno>
#include <cstring>

namespace smfkit {

// The writer, its first error and its warnings, and where the track being
// written stands.
class SMFKIT_LOCAL Writer::Out final : public MidiWrite {
public:
    explicit Out(const char* path) : MidiWrite(path) {}
    // Reports made while the file is completed reach this class.
    ~Out() override { finish(); }

    void error(const char* message) override
    {
        if (!failure)
            failure = Error(errorcode(message), -1, message);
    }
    void warning(const char* message) override
    {
        if (sink)
            sink(Error(errorcode(message), -1, message));
    }

    Error failure;
    WarningSink sink;
    bool intrack = false;
    int lasttrack = -1;  // the track number of the last event written
    uint64_t last = 0;  // its tick
};

Writer Writer::create(const char* path)
{
    Out* out = new Out(path);
    if (!out->getf()) {
        int err = errno;
        out->failure = Error(err == ENOENT ? Errc::notfound : Errc::cannotopen, -1, std::strerror(err));
    }
    return Writer(out);
}

bool Writer::ready() const
{
    return out_->getf() != nullptr;
}

const Error& Writer::error() const
{
    return out_->failure;
}

void Writer::onwarning(WarningSink sink)
{
    out_->sink = std::move(sink);
}

void Writer::header(int format, int division)
{
    if (ready())
        out_->header(format, 0, division);
}

void Writer::track()
{
    Out& o = *out_;
    if (!ready())
        return;
    if (o.intrack)
        o.endtrack();
    o.track();
    o.intrack = true;
    o.last = 0;
}

void Writer::write(const Event& e)
{
    Out& o = *out_;
    if (!ready())
        return;
    if (!o.intrack || e.track != o.lasttrack) {
        track();
        o.lasttrack = e.track;
    }
    uint64_t t = e.tick < o.last ? o.last : e.tick;
    uint64_t delta = t - o.last;
    o.last = t;
    // A longer pause is reported as the writer reports any pause too long.
    o.time(delta > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<uint32_t>(delta));
    int channel = e.channel();
    switch (e.kind()) {
    case Kind::noteoff: o.noteoff(channel, e.note(), e.velocity()); break;
    case Kind::noteon: o.noteon(channel, e.note(), e.velocity()); break;
    case Kind::polyaftertouch: o.polyaftertouch(channel, e.note(), e.pressure()); break;
    case Kind::control: o.control(channel, e.controller(), e.value()); break;
    case Kind::program: o.program(channel, e.program()); break;
    case Kind::aftertouch: o.aftertouch(channel, e.pressure()); break;
    case Kind::pitchbend: o.pitchbend(channel, e.bend()); break;
    case Kind::sysex: o.sysex(e.size(), e.bytes()); break;
    case Kind::meta:
        // The end of the track is written with the track's end, after the
        // pause before it.
        if (e.metatype() != protocol::metaendoftrack)
            o.meta(e.metatype(), e.payloadsize(), e.payload());
        break;
    default: o.event(e.status, e.size(), e.bytes()); break;
    }
}

Error Writer::finish()
{
    Out& o = *out_;
    if (o.intrack)
        o.endtrack();
    o.intrack = false;
    if (!o.finish() && !o.failure)
        o.failure = Error(Errc::other, -1, "the output is not whole");
    return o.failure;
}

Writer::Writer(Writer&& other) noexcept : out_(other.out_)
{
    other.out_ = nullptr;
}

Writer& Writer::operator=(Writer&& other) noexcept
{
    std::swap(out_, other.out_);
    return *this;
}

Writer::~Writer()
{
    delete out_;
}

}  // namespace smfkit
