// Time conversion. The definitions step tick by tick in 32-bit arithmetic;
// these closed forms use 64- and 128-bit intermediates and give the same
// results, so a pause of 0x0FFFFFFF ticks costs the same as one tick.
#include "smfkit/smfkit.h"

namespace smfkit {

namespace {
__extension__ typedef unsigned __int128 u128;
}

void MidiRead::addticks(uint32_t delta, uint32_t& millis, uint32_t& millifrac)
{
    clockstep(delta, millis, millifrac);
}

void MidiRead::setclock(uint32_t tempo, uint32_t divisor)
{
    clocktempo_ = tempo;
    clockdiv_ = divisor;
    clockq_ = tempo / divisor;
    clockr_ = tempo % divisor;
    // ceil(2^64 / divisor); 0 for a divisor of 1, whose reciprocal does not fit.
    clockinv_ = divisor > 1 ? UINT64_C(0xFFFFFFFFFFFFFFFF) / divisor + 1 : 0;
}

// Whole ticks between the current event and the given time, rounded toward
// the current event, all under the tempo in force.
int32_t MidiRead::millis2ticks(uint32_t millis, uint32_t millifrac)
{
    uint32_t t = static_cast<uint32_t>(tempo_);
    if (t == 0)
        return static_cast<int32_t>(abstime_);
    uint64_t d = static_cast<uint32_t>(millidiv_);
    bool forward = millis_ < millis || (millis_ == millis && millifrac_ <= millifrac);
    uint64_t dms;
    uint64_t dfrac;
    if (forward) {
        dms = millis - millis_;
        if (millifrac_ > millifrac) {
            dfrac = millifrac + d - millifrac_;
            dms -= 1;
        } else {
            dfrac = millifrac - millifrac_;
        }
    } else {
        dms = millis_ - millis;
        if (millifrac_ < millifrac) {
            dfrac = millifrac_ + d - millifrac;
            dms -= 1;
        } else {
            dfrac = millifrac_ - millifrac;
        }
    }
    uint32_t count = static_cast<uint32_t>((static_cast<u128>(dms) * d + dfrac) / t);
    return static_cast<int32_t>(forward ? abstime_ + count : abstime_ - count);
}

// ticks x tempo / division, dividing the larger argument first (the early
// division loses precision, and keeps the product within 32 bits).
uint32_t MidiRead::ticks2micros(uint32_t ticks, uint32_t microsperbeat)
{
    if (unitsperbeat_ == 0)
        return 0;
    uint32_t u = static_cast<uint32_t>(static_cast<int32_t>(unitsperbeat_));
    uint32_t lo = ticks < microsperbeat ? ticks : microsperbeat;
    uint32_t hi = ticks < microsperbeat ? microsperbeat : ticks;
    return lo * (hi / u);
}

// micros x division / tempo, with common factors of two removed first.
uint32_t MidiRead::micros2ticks(uint32_t micros, uint32_t microsperbeat)
{
    // A zero tempo is a wrong call; the report names the condition as it
    // always has.
    if (microsperbeat == 0)
        assertfail("msperbeat > 0", __LINE__);
    if (unitsperbeat_ == 0)
        return 0;
    uint32_t u = static_cast<uint32_t>(static_cast<int32_t>(unitsperbeat_));
    while (!(microsperbeat & 1)) {
        if (!(u & 1))
            u /= 2;
        else if (!(micros & 1))
            micros /= 2;
        else
            break;
        microsperbeat /= 2;
    }
    if (micros >= 65536)
        return micros / microsperbeat * u;
    return micros * u / microsperbeat;
}

}  // namespace smfkit
