// Field syntax of the CSV records.
#include "fields.h"

#include <climits>
#include <string>

namespace smfbuild {

namespace {

bool blank(char c) { return c == ' ' || c == '\t'; }

}  // namespace

void Fields::fail(const std::string& message) const
{
    throw BadInput{line_, message};
}

bool Fields::advance()
{
    while (p_ < end_ && blank(*p_))
        p_++;
    if (p_ == end_ || *p_ != ',')
        return false;
    p_++;
    while (p_ < end_ && blank(*p_))
        p_++;
    return true;
}

bool Fields::more() const
{
    const char* p = p_;
    while (p < end_ && blank(*p))
        p++;
    return p < end_ && *p == ',';
}

void Fields::end()
{
    if (more())
        fail(std::string(record_) + " has too many fields");
    while (p_ < end_ && blank(*p_))
        p_++;
    if (p_ != end_)
        fail("unexpected \"" + std::string(p_, end_) + "\" after " + record_);
}

long long Fields::number(const char* what, long long min, long long max)
{
    if (!advance())
        fail(std::string(record_) + " has too few fields: " + what + " missing");
    const char* start = p_;
    const char* p = p_;
    bool negative = false;
    if (p < end_ && (*p == '-' || *p == '+')) {
        negative = *p == '-';
        p++;
    }
    const char* digits = p;
    unsigned long long value = 0;
    bool overflow = false;
    // 19 digits cannot overflow 64 bits; more are out of every range.
    while (p < end_ && static_cast<unsigned>(*p - '0') <= 9) {
        value = value * 10 + static_cast<unsigned>(*p - '0');
        p++;
    }
    if (p - digits > 19)
        overflow = true;
    const char* stop = p;
    while (p < end_ && blank(*p))
        p++;
    if (stop == digits || (p < end_ && *p != ',')) {
        const char* q = start;
        while (q < end_ && *q != ',')
            q++;
        while (q > start && blank(q[-1]))
            q--;
        if (q == start)
            fail(std::string(record_) + ": " + what + " missing");
        fail(std::string(what) + " \"" + std::string(start, q) + "\" is not a whole number");
    }
    p_ = stop;
    long long v = 0;
    bool inrange = !overflow;
    if (inrange && negative)
        inrange = value <= 1ull << 63;
    else if (inrange)
        inrange = value <= static_cast<unsigned long long>(LLONG_MAX);
    if (inrange) {
        v = negative ? (value == 1ull << 63 ? LLONG_MIN : -static_cast<long long>(value))
                     : static_cast<long long>(value);
        inrange = v >= min && v <= max;
    }
    if (!inrange)
        fail(std::string(what) + " " + std::string(start, stop) + " out of range (" + std::to_string(min) +
             (min < 0 ? " to " : "-") + std::to_string(max) + ")");
    return v;
}

void Fields::text(const char* what, std::vector<unsigned char>& out)
{
    out.clear();
    if (!advance())
        fail(std::string(record_) + " has too few fields: " + what + " missing");
    if (p_ == end_ || *p_ != '"')
        fail(std::string(what) + " must be in double quotes");
    const char* p = p_ + 1;
    for (;;) {
        if (p == end_)
            fail(std::string(what) + ": quote left open");
        char c = *p;
        if (c == '"') {
            if (p + 1 < end_ && p[1] == '"') {
                out.push_back('"');
                p += 2;
                continue;
            }
            p++;
            break;
        }
        if (c == '\\' && p + 1 < end_) {
            if (p[1] == '\\') {
                out.push_back('\\');
                p += 2;
                continue;
            }
            if (p[1] >= '0' && p[1] <= '7') {
                unsigned v = 0;
                int k = 1;
                for (; k <= 3 && p + k < end_ && p[k] >= '0' && p[k] <= '7'; k++)
                    v = v * 8 + static_cast<unsigned>(p[k] - '0');
                if (v > 255)
                    fail(std::string(what) + ": escape \\" + std::string(p + 1, p + k) + " is beyond a byte (\\377)");
                out.push_back(static_cast<unsigned char>(v));
                p += k;
                continue;
            }
        }
        out.push_back(static_cast<unsigned char>(c));
        p++;
    }
    p_ = p;
    while (p_ < end_ && blank(*p_))
        p_++;
    if (p_ < end_ && *p_ != ',')
        fail("unexpected \"" + std::string(p_, end_) + "\" after the closing quote of " + what);
}

void Fields::word(const char* what, std::vector<unsigned char>& out)
{
    const char* p = p_;
    while (p < end_ && blank(*p))
        p++;
    if (p < end_ && *p == ',') {
        p++;
        while (p < end_ && blank(*p))
            p++;
        if (p < end_ && *p == '"') {
            text(what, out);
            return;
        }
    }
    if (!advance())
        fail(std::string(record_) + " has too few fields: " + what + " missing");
    const char* q = p_;
    while (q < end_ && *q != ',')
        q++;
    const char* e = q;
    while (e > p_ && blank(e[-1]))
        e--;
    out.assign(p_, e);
    p_ = e;
}

}  // namespace smfbuild
