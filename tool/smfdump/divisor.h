// Greatest common divisors, for the exact times of the JSON Lines.
#ifndef SMFDUMP_DIVISOR_H
#define SMFDUMP_DIVISOR_H

#include <cstdint>

namespace smfdump {

// Euclid's algorithm.
inline uint32_t gcd(uint32_t a, uint32_t b)
{
    while (b != 0) {
        uint32_t t = a % b;
        a = b;
        b = t;
    }
    return a;
}

// Greatest common divisors with one number d, the clock's divisor (1000
// times the ticks per beat: a product of few small primes). d is factored
// once; gcd(d, x) is then the product of d's prime powers as far as each
// divides x, tested by a multiplication with the prime's inverse modulo
// 2^32 rather than by a division: an odd p divides x exactly when
// x * inverse(p) (mod 2^32), which is then x / p, is at most (2^32 - 1) / p.
class CommonDivisor {
public:
    uint32_t divisor() const { return d_; }

    void set(uint32_t d)
    {
        d_ = d;
        n_ = 0;
        twos_ = d ? __builtin_ctz(d) : 0;
        uint32_t r = d ? d >> twos_ : 0;
        for (uint32_t p = 3; r > 1 && p <= r / p; p += 2) {
            if (r % p == 0) {
                int k = 0;
                while (r % p == 0) {
                    r /= p;
                    k++;
                }
                add(p, k);
            }
        }
        if (r > 1)
            add(r, 1);
    }

    // gcd(d, x), for d set and not 0.
    uint32_t of(uint32_t x) const
    {
        if (x == 0)
            return d_;
        int t = __builtin_ctz(x);
        uint32_t g = 1u << (t < twos_ ? t : twos_);
        for (int i = 0; i < n_; i++) {
            const Prime& f = primes_[i];
            for (int k = 0; k < f.power; k++) {
                uint32_t q = x * f.inverse;
                if (q > f.limit)
                    break;
                x = q;
                g *= f.p;
            }
        }
        return g;
    }

private:
    struct Prime {
        uint32_t p, inverse, limit;
        int power;
    };
    uint32_t d_ = 0;
    int twos_ = 0;
    int n_ = 0;
    // An odd number below 2^32 has at most nine distinct prime factors
    // (3 * 5 * ... * 29 < 2^32 < 3 * 5 * ... * 31).
    Prime primes_[9];

    void add(uint32_t p, int power)
    {
        // Newton's step v * (2 - p * v) doubles the bits of p * v = 1 that
        // hold; p itself is right in three.
        uint32_t v = p;
        for (int i = 0; i < 4; i++)
            v *= 2 - p * v;
        primes_[n_++] = {p, v, 0xFFFFFFFFu / p, power};
    }
};

}  // namespace smfdump

#endif
