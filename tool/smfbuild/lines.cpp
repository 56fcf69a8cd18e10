// Reading lines in blocks of 1 MB (or the longest line's length).
#include "lines.h"

#include <cstring>

namespace smfbuild {

bool LineReader::next(const char*& begin, const char*& end)
{
    size_t scanned = pos_;  // no line end before here
    for (;;) {
        char* base = buf_.data();
        auto* nl = static_cast<char*>(std::memchr(base + scanned, '\n', len_ - scanned));
        if (nl || (eof_ && pos_ < len_)) {
            begin = base + pos_;
            end = nl ? nl : base + len_;
            pos_ = nl ? static_cast<size_t>(nl - base) + 1 : len_;
            if (end > begin && end[-1] == '\r')
                end--;
            number_++;
            return true;
        }
        if (eof_)
            return false;
        // Keep the line begun and read on: into the room left, else after
        // moving it to the front, else into a buffer twice the size.
        scanned = len_;
        if (len_ == buf_.size()) {
            if (pos_ > 0) {
                std::memmove(base, base + pos_, len_ - pos_);
                len_ -= pos_;
                scanned -= pos_;
                pos_ = 0;
            } else {
                buf_.resize(buf_.size() * 2);
            }
        }
        size_t n = std::fread(buf_.data() + len_, 1, buf_.size() - len_, f_);
        len_ += n;
        if (n == 0) {
            eof_ = true;
            failed_ = std::ferror(f_) != 0;
        }
    }
}

}  // namespace smfbuild
