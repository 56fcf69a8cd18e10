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

// A text in double quotes as a CSV field, in the layout the midicsv program
// writes: control characters and the bytes 127..160 as a backslash and
// three octal digits, a backslash as two and a quote as two quotes; other
// bytes, also those above 160 (printable in ISO 8859-1), stay as they are.
inline char* csvquoted(char* p, const unsigned char* d, int32_t n)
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
            q[0] = c == '"' ? '"' : '\\';
            q[1] = static_cast<char>(c);
            return q + 2;
        }
        *q = static_cast<char>(c);
        return q + 1;
    });
    *p++ = '"';
    return p;
}

// A text in double quotes for the listing, which stays printable ASCII
// whatever the file holds (so that grep and a terminal take it as text):
// every byte outside 0x20..0x7E as \xNN, a backslash as \\, a quote as \".
inline char* listquoted(char* p, const unsigned char* d, int32_t n)
{
    *p++ = '"';
    p = putbytes<4>(p, d, n, [](char* q, unsigned c) {
        if (c < 0x20 || c >= 0x7F) {
            q[0] = '\\';
            q[1] = 'x';
            return puthex(q + 2, c, upperhex);
        }
        if (c == '\\' || c == '"') {
            q[0] = '\\';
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
