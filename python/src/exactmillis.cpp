// The exact time of an event as the nearest double: the reader's clock
// gives it as a fraction, millis + millifrac / millidiv milliseconds.
#include "eventreader.h"

#include <cmath>

namespace smfkit_python {

namespace {
__extension__ typedef unsigned __int128 u128;

int bitlength(u128 v)
{
    int n = 0;
    while (v) {
        v >>= 1;
        n++;
    }
    return n;
}
}  // namespace

// Scales num / div by 2^s so that the quotient has 53 bits, divides in
// integers and rounds the remainder to nearest, ties to even: the quotient
// and its scale are exact, so the result is rounded once. num is below
// 2^64 and div below 2^32, so every shifted operand fits in 128 bits.
double exactmillis(uint64_t num, uint64_t div)
{
    if (num == 0 || div == 0)
        return 0.0;
    int s = 53 - (bitlength(num) - bitlength(div));
    for (;;) {
        u128 n = num, d = div;
        if (s >= 0)
            n <<= s;
        else
            d <<= -s;
        u128 q = n / d;
        if (q < (static_cast<u128>(1) << 52)) {
            s++;
            continue;
        }
        if (q >= (static_cast<u128>(1) << 53)) {
            s--;
            continue;
        }
        u128 r = n - q * d;
        if (2 * r > d || (2 * r == d && (q & 1)))
            q++;
        return std::ldexp(static_cast<double>(static_cast<uint64_t>(q)), -s);
    }
}

}  // namespace smfkit_python
