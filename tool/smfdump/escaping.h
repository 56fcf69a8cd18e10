// Texts and byte lists as the listing and the CSV records write them.
#ifndef SMFDUMP_ESCAPING_H
#define SMFDUMP_ESCAPING_H

#include "writers.h"

namespace smfdump {

// Byte lists: ", 247" in CSV, " F7" in the listing.
inline char* csvbytes(char* p, const unsigned char* d, int32_t n)
{
    return putbytes<5>(p, d, n, [](char* q, unsigned c) {
        *q++ = ',';
        *q++ = ' ';
        return putu(q, c);
    });
}
inline char* listbytes(char* p, const unsigned char* d, int32_t n)
{
    return putbytes<3>(p, d, n, [](char* q, unsigned c) {
        *q++ = ' ';
        return puthex(q, c, upperhex);
    });
}

// A text in double quotes. Control characters and the bytes 127..160 are
// written as a backslash and three octal digits, a backslash as two; a
// quote as two quotes in CSV (the CSV convention), as \" otherwise. Other
// bytes, also those above 160 (printable in ISO 8859-1), stay as they are.
template <bool csv>
char* quoted(char* p, const unsigned char* d, int32_t n)
{
    *p++ = '"';
    p = putbytes<4>(p, d, n, [](char* q, unsigned c) {
        if (c < 0x20 || (c >= 0x7F && c <= 0xA0)) {
            q[0] = '\\';
            q[1] = static_cast<char>('0' + (c >> 6));
            q[2] = static_cast<char>('0' + (c >> 3 & 7));
            q[3] = static_cast<char>('0' + (c & 7));
            return q + 4;
        }
        if (c == '\\' || c == '"') {
            q[0] = csv && c == '"' ? '"' : '\\';
            q[1] = static_cast<char>(c);
            return q + 2;
        }
        *q = static_cast<char>(c);
        return q + 1;
    });
    *p++ = '"';
    return p;
}

}  // namespace smfdump

#endif
