// Exact times in a file whose division counts SMPTE frames: no tempo
// applies, so a tick lasts 1000 / (frames per second * ticks per frame)
// milliseconds from the start.
#ifndef SMFDUMP_FRAMETIME_H
#define SMFDUMP_FRAMETIME_H

#include "divisor.h"
#include "writers.h"

#include <cstdint>
#include <cstdio>

namespace smfdump {

class FrameTime {
public:
    // division as the header gives it: negative for frames, the high byte
    // the negative frame rate, the low byte the ticks per frame. Any other
    // division, or 0 ticks per frame, has no frame time.
    void set(int division)
    {
        num_ = 0;
        den_ = 0;
        rate_[0] = '\0';
        if (division >= 0)
            return;
        int fps = -(division >> 8);
        uint32_t perframe = static_cast<uint32_t>(division & 0xFF);
        // The rate 29 stands for the 30000/1001 frames per second of
        // drop-frame time code (29.97); the other rates are whole.
        if (fps == 29) {
            num_ = 1001;
            den_ = 30 * perframe;
            std::snprintf(rate_, sizeof rate_, "29.97");
        } else {
            num_ = 1000;
            den_ = static_cast<uint32_t>(fps) * perframe;
            std::snprintf(rate_, sizeof rate_, "%d", fps);
        }
        if (den_ == 0)
            return;
        uint32_t g = gcd(num_, den_);
        num_ /= g;
        den_ /= g;
    }
    bool valid() const { return den_ != 0; }
    // The frames per second as a JSON number ("25", "29.97"), for a
    // division of frames.
    const char* rate() const { return rate_; }

    // The time of tick in milliseconds: num / den in lowest terms (num may
    // pass 2^64: ticks run to 2^64 and a tick is up to 1001/30 ms).
    void at(uint64_t tick, uint128& num, uint32_t& den) const
    {
        uint32_t g = gcd(den_, static_cast<uint32_t>(tick % den_));
        num = static_cast<uint128>(tick / g) * num_;
        den = den_ / g;
    }

private:
    // One tick is num_ / den_ milliseconds, in lowest terms.
    uint32_t num_ = 0;
    uint32_t den_ = 0;
    char rate_[16] = "";
};

}  // namespace smfdump

#endif
