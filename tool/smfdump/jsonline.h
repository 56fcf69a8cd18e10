// A line of JSON Lines in smfdump's output buffer, and the UTF-8 test that
// decides how a text is written into it.
#ifndef SMFDUMP_JSONLINE_H
#define SMFDUMP_JSONLINE_H

#include "writers.h"

#include <cstdint>
#include <cstring>

namespace smfdump {

// True when p[0..n) is well-formed UTF-8: no overlong forms, no surrogates,
// nothing above U+10FFFF.
inline bool validutf8(const unsigned char* p, int32_t n)
{
    int32_t i = 0;
    while (i < n) {
        unsigned c = p[i];
        if (c < 0x80) {
            i++;
            continue;
        }
        int more;
        unsigned lo = 0x80, hi = 0xBF;  // the range of the second byte
        if (c >= 0xC2 && c <= 0xDF) {
            more = 1;
        } else if (c >= 0xE0 && c <= 0xEF) {
            more = 2;
            if (c == 0xE0)
                lo = 0xA0;
            else if (c == 0xED)
                hi = 0x9F;
        } else if (c >= 0xF0 && c <= 0xF4) {
            more = 3;
            if (c == 0xF0)
                lo = 0x90;
            else if (c == 0xF4)
                hi = 0x8F;
        } else {
            return false;
        }
        if (n - i <= more || p[i + 1] < lo || p[i + 1] > hi)
            return false;
        for (int k = 2; k <= more; k++)
            if ((p[i + k] & 0xC0) != 0x80)
                return false;
        i += more + 1;
    }
    return true;
}

// A line of JSON in the output buffer: start, the fields in order, end.
// The fixed part of a line fits the room start makes; a text or byte
// string makes room for itself.
class JsonLine {
public:
    void start()
    {
        p_ = out.line();
        *p_++ = '{';
        first_ = true;
    }
    [[gnu::always_inline]] void key(const char* name)
    {
        if (!first_)
            *p_++ = ',';
        first_ = false;
        *p_++ = '"';
        p_ = put(p_, name);
        *p_++ = '"';
        *p_++ = ':';
    }
    [[gnu::always_inline]] void field(const char* name, long long value)
    {
        key(name);
        p_ = puti(p_, value);
    }
    [[gnu::always_inline]] void fieldu(const char* name, unsigned long long value)
    {
        key(name);
        p_ = putu(p_, value);
    }
    [[gnu::always_inline]] void field(const char* name, const char* text)
    {
        key(name);
        *p_++ = '"';
        p_ = put(p_, text);  // names of this program: nothing to escape
        *p_++ = '"';
    }
    void null(const char* name)
    {
        key(name);
        p_ = put(p_, "null");
    }
    // Milliseconds rounded down to three decimals.
    void millis(const char* name, uint32_t whole, unsigned thousandths)
    {
        key(name);
        p_ = putu(p_, whole);
        *p_++ = '.';
        p_ = put03(p_, thousandths);
    }
    void fieldu128(const char* name, uint128 value)
    {
        key(name);
        p_ = putu128(p_, value);
    }
    void millis128(const char* name, uint128 whole, unsigned thousandths)
    {
        key(name);
        p_ = putu128(p_, whole);
        *p_++ = '.';
        p_ = put03(p_, thousandths);
    }
    // A number written as the text gives it (a literal of this program).
    void number(const char* name, const char* literal)
    {
        key(name);
        p_ = put(p_, literal);
    }
    // A text as a JSON string: kept as it is when it is UTF-8, else each
    // byte taken as the Latin-1 character of that code. The quote, the
    // backslash and the control characters are escaped.
    void text(const char* name, const unsigned char* p, int32_t n)
    {
        key(name);
        *p_++ = '"';
        if (validutf8(p, n))
            p_ = putbytes<6>(p_, p, n, [](char* q, unsigned c) { return jsonchar(q, c); });
        else
            p_ = putbytes<6>(p_, p, n, [](char* q, unsigned c) {
                if (c >= 0x80) {
                    q[0] = static_cast<char>(0xC0 | c >> 6);
                    q[1] = static_cast<char>(0x80 | (c & 0x3F));
                    return q + 2;
                }
                return jsonchar(q, c);
            });
        *p_++ = '"';
    }
    void hex(const char* name, const unsigned char* p, int32_t n)
    {
        key(name);
        *p_++ = '"';
        p_ = putbytes<2>(p_, p, n, [](char* q, unsigned c) { return puthex(q, c, lowerhex); });
        *p_++ = '"';
    }
    void end()
    {
        *p_++ = '}';
        *p_++ = '\n';
        out.done(p_);
    }

private:
    char* p_ = nullptr;
    bool first_ = true;

    // A byte of a string that needs no conversion, escaped where JSON
    // asks for it.
    static char* jsonchar(char* q, unsigned c)
    {
        if (c == '"' || c == '\\') {
            q[0] = '\\';
            q[1] = static_cast<char>(c);
            return q + 2;
        }
        if (c < 0x20) {
            static const char named[] = "btn\0fr";  // 8 to 13; \0: no short form (11)
            if (c >= 8 && c <= 13 && named[c - 8]) {
                q[0] = '\\';
                q[1] = named[c - 8];
                return q + 2;
            }
            std::memcpy(q, "\\u00", 4);
            return puthex(q + 4, c, lowerhex);
        }
        *q = static_cast<char>(c);
        return q + 1;
    }
};

}  // namespace smfdump

#endif
