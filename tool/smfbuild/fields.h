// The fields of a CSV record after its record type: numbers checked
// against their field's range, and quoted texts with midicsv's escapes.
// Every fault is thrown as a BadInput naming the field.
#ifndef SMFBUILD_FIELDS_H
#define SMFBUILD_FIELDS_H

#include "smfbuild.h"

#include <cstdint>
#include <vector>

namespace smfbuild {

class Fields {
public:
    // The fields from p to end (p just after the record type's field),
    // of the record named record on the given line.
    Fields(const char* p, const char* end, uint64_t line, const char* record)
        : p_(p), end_(end), line_(line), record_(record)
    {
    }

    // The next field as a whole number from min to max; what names it in
    // messages ("note number").
    long long number(const char* what, long long min, long long max);
    // The next field as a text in double quotes: "" is a quote, \\ a
    // backslash, \ and up to three octal digits the byte of that code;
    // other bytes stand for themselves.
    void text(const char* what, std::vector<unsigned char>& out);
    // The next field's text, quoted or not (a key signature's "major").
    void word(const char* what, std::vector<unsigned char>& out);
    // Whether a field follows.
    bool more() const;
    // The record has no field left.
    void end();

    [[noreturn]] void fail(const std::string& message) const;

private:
    const char* p_;
    const char* end_;
    uint64_t line_;
    const char* record_;

    // Moves to the next field's first byte, past the comma before it;
    // false when there is no next field.
    bool advance();
};

}  // namespace smfbuild

#endif
