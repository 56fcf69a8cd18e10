// The input's lines, one at a time, from a stream read in large blocks. A
// line may be of any length (a system exclusive record of megabytes); only
// the longest line is held in memory.
#ifndef SMFBUILD_LINES_H
#define SMFBUILD_LINES_H

#include <cstdint>
#include <cstdio>
#include <vector>

namespace smfbuild {

class LineReader {
public:
    explicit LineReader(FILE* f) : f_(f), buf_(1 << 20) {}

    // The next line, without its end ("\n" or "\r\n"; the last line may
    // have none): false at the end of the input or on a read error.
    bool next(const char*& begin, const char*& end);
    // The number of the line next() gave last, from 1.
    uint64_t number() const { return number_; }
    // The input could not be read to its end.
    bool failed() const { return failed_; }

private:
    FILE* f_;
    std::vector<char> buf_;
    size_t pos_ = 0;  // the next line begins here
    size_t len_ = 0;  // the bytes read into buf_
    bool eof_ = false;
    bool failed_ = false;
    uint64_t number_ = 0;
};

}  // namespace smfbuild

#endif
