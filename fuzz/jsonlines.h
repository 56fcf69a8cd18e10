// A strict check of JSON Lines (RFC 8259, one value per line), for the
// harness that runs smfdump --json: every line is one JSON object, the
// text is well-formed UTF-8, and each line ends with a line feed. Returns
// null, or what was wrong.
#ifndef SMFKIT_FUZZ_JSONLINES_H
#define SMFKIT_FUZZ_JSONLINES_H

#include <cstddef>

namespace jsonlines {

// Checks the text by recursive descent in one forward pass, building no values: a single cursor
// moves over the caller's buffer, and the checking methods either step past what they accept or
// record a fault. check() calls line() until the cursor meets the end; line() goes through
// value(), which calls itself for nested values and hands strings and numbers to string() and
// number(). A fault also moves the cursor to the end, so the callers still on the stack find
// nothing more to accept and unwind.
class Parser {
public:
    Parser(const unsigned char* p, const unsigned char* end) : p_(p), end_(end) {}

    // Null as long as the text is valid; afterwards the first fault, a string literal that
    // outlives the parser.
    const char* fault = nullptr;

    // One line: an object, then the line feed.
    void line()
    {
        // No space is skipped first, so an empty or indented line fails here.
        if (!peek('{'))
            return fail("a line is not an object");
        value(0);
        // value() stops right behind the closing brace, so even a space or carriage return before
        // the line feed is a fault.
        if (!fault && !take('\n'))
            fail("a line holds more than one value, or no line feed ends it");
    }
    bool done() const { return p_ == end_; }

private:
    const unsigned char* p_;
    const unsigned char* end_;

    void fail(const char* what)
    {
        // Callers may fail again while they unwind; the first message is the one kept.
        if (!fault)
            fault = what;
        p_ = end_;
    }
    bool peek(unsigned char c) const { return p_ != end_ && *p_ == c; }
    bool take(unsigned char c)
    {
        if (!peek(c))
            return false;
        p_++;
        return true;
    }
    void space()
    {
        // The line feed is left out, though JSON counts it as white space: an object must not run
        // over several lines.
        while (p_ != end_ && (*p_ == ' ' || *p_ == '\t' || *p_ == '\r'))
            p_++;
    }
    bool word(const char* w)
    {
        const unsigned char* q = p_;
        for (; *w; w++, q++)
            if (q == end_ || *q != static_cast<unsigned char>(*w))
                return false;
        // The cursor moves only on a full match, so value() can try the next word from the same
        // byte.
        p_ = q;
        return true;
    }

    void value(int depth)
    {
        // Bounds the recursion: the outer object has depth 0, so depth 64 still passes and 65
        // fails.
        if (depth > 64)
            return fail("nested too deep");
        space();
        if (p_ == end_)
            return fail("a value is missing");
        unsigned char c = *p_;
        if (c == '{' || c == '[') {
            p_++;
            unsigned char close = c == '{' ? '}' : ']';
            space();
            // Empty containers end here. Inside the loop a value must follow, so "[1,]" fails at
            // the bracket.
            if (take(close))
                return;
            for (;;) {
                if (c == '{') {
                    space();
                    if (!peek('"'))
                        return fail("a member name is not a string");
                    string();
                    space();
                    if (!take(':'))
                        return fail("no colon after a member name");
                }
                value(depth + 1);
                if (fault)
                    return;
                space();
                if (take(close))
                    return;
                if (!take(','))
                    return fail("no comma between values");
            }
        }
        if (c == '"')
            return string();
        if (c == '-' || (c >= '0' && c <= '9'))
            return number();
        if (!word("true") && !word("false") && !word("null"))
            fail("not a JSON value");
    }

    void digits()
    {
        if (p_ == end_ || *p_ < '0' || *p_ > '9')
            return fail("a number lacks digits");
        while (p_ != end_ && *p_ >= '0' && *p_ <= '9')
            p_++;
    }
    void number()
    {
        take('-');
        // A leading 0 must stand alone: "0.5" goes on to the fraction, "01" fails.
        if (take('0')) {
            if (p_ != end_ && *p_ >= '0' && *p_ <= '9')
                return fail("a number with a leading zero");
        } else {
            digits();
        }
        if (take('.'))
            digits();
        if (take('e') || take('E')) {
            // At most one sign: a minus is tried only when there was no plus.
            if (!take('+'))
                take('-');
            digits();
        }
    }

    static bool hexdigit(unsigned char c)
    {
        return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    }
    void string()
    {
        p_++;  // the opening quote
        for (;;) {
            if (p_ == end_)
                return fail("a string is not closed");
            unsigned c = *p_;
            if (c == '"') {
                p_++;
                return;
            }
            if (c < 0x20)
                return fail("a control character unescaped in a string");
            if (c == '\\') {
                p_++;
                if (p_ == end_)
                    return fail("a string ends in a backslash");
                unsigned char e = *p_++;
                if (e == 'u') {
                    // The length test comes first, so the four digits are read only when they are
                    // there.
                    if (end_ - p_ < 4 || !hexdigit(p_[0]) || !hexdigit(p_[1]) || !hexdigit(p_[2]) ||
                        !hexdigit(p_[3]))
                        return fail("a \\u escape without four hexadecimal digits");
                    // A lone surrogate is no character.
                    if ((p_[0] == 'd' || p_[0] == 'D') && p_[1] >= '8')
                        return fail("a \\u escape of a surrogate");
                    p_ += 4;
                } else if (!(e == '"' || e == '\\' || e == '/' || e == 'b' || e == 'f' || e == 'n' || e == 'r' ||
                             e == 't')) {
                    return fail("an escape that JSON does not have");
                }
                // The escape is already consumed and the cursor may be at the end, where utf8()
                // must not read.
                continue;
            }
            utf8();
            if (fault)
                return;
        }
    }
    // One character, well-formed UTF-8: no overlong form, no surrogate,
    // nothing above U+10FFFF.
    void utf8()
    {
        unsigned c = *p_;
        if (c < 0x80) {
            p_++;
            return;
        }
        int more;
        // Bounds of the second byte only. Narrowed for some first bytes: E0 80 would be overlong,
        // ED A0 begins a surrogate, F4 90 lies above U+10FFFF.
        unsigned lo = 0x80, hi = 0xBF;
        if (c >= 0xC2 && c <= 0xDF) {
            more = 1;
        } else if (c >= 0xE0 && c <= 0xEF) {
            more = 2;
            lo = c == 0xE0 ? 0xA0 : 0x80;
            hi = c == 0xED ? 0x9F : 0xBF;
        } else if (c >= 0xF0 && c <= 0xF4) {
            more = 3;
            lo = c == 0xF0 ? 0x90 : 0x80;
            hi = c == 0xF4 ? 0x8F : 0xBF;
        } else {
            return fail("a byte that does not start a UTF-8 character");
        }
        // The character needs more + 1 bytes: E2 82 at the end of the text has 2 left with more =
        // 2, and fails.
        if (end_ - p_ <= more || p_[1] < lo || p_[1] > hi)
            return fail("a UTF-8 character cut short or out of range");
        for (int k = 2; k <= more; k++)
            if ((p_[k] & 0xC0) != 0x80)
                return fail("a UTF-8 character cut short");
        p_ += more + 1;
    }
};

// Every line of text[0..n) is one JSON object.
inline const char* check(const unsigned char* text, size_t n)
{
    Parser parser(text, text + n);
    // Each call consumes at least a brace or sets a fault, so the loop ends. Empty text passes.
    while (!parser.done() && !parser.fault)
        parser.line();
    return parser.fault;
}

}  // namespace jsonlines

#endif
