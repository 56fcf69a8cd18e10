#include "input.h"

#include "smfkit/smfkit.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>

namespace smfdump {
namespace {

// Reads a stream whole into memory (standard input, a pipe, a device).
bool slurp(FILE* f, Input& in)
{
    size_t cap = 0, n = 0;
    unsigned char* p = nullptr;
    for (;;) {
        if (n == cap) {
            cap = cap ? cap * 2 : 65536;
            auto* q = static_cast<unsigned char*>(std::realloc(p, cap));
            if (!q) {
                std::free(p);
                std::fprintf(stderr, "smfdump: %s: out of memory\n", in.name);
                return false;
            }
            p = q;
        }
        size_t r = std::fread(p + n, 1, cap - n, f);
        n += r;
        if (n > static_cast<size_t>(InFile::maxsize)) {
            std::free(p);
            std::fprintf(stderr, "smfdump: %s: file too large (more than 2 GiB)\n", in.name);
            return false;
        }
        if (r == 0)
            break;
    }
    if (std::ferror(f)) {
        std::fprintf(stderr, "smfdump: %s: %s\n", in.name, std::strerror(errno));
        std::free(p);
        return false;
    }
    in.mem = p;
    in.size = static_cast<int32_t>(n);
    return true;
}

}  // namespace

// Opens the input: a regular file is read by the library itself, anything
// else is read into memory first. Prints the reason when it fails.
bool openinput(Input& in)
{
    if (std::strcmp(in.name, "-") == 0)
        return slurp(stdin, in);
    struct stat st;
    if (stat(in.name, &st) != 0) {
        std::fprintf(stderr, "smfdump: %s: %s\n", in.name, std::strerror(errno));
        return false;
    }
    if (S_ISDIR(st.st_mode)) {
        std::fprintf(stderr, "smfdump: %s: %s\n", in.name, std::strerror(EISDIR));
        return false;
    }
    if (S_ISREG(st.st_mode)) {
        if (st.st_size > InFile::maxsize) {
            std::fprintf(stderr, "smfdump: %s: file too large (more than 2 GiB)\n", in.name);
            return false;
        }
        // Tried here, so that an unreadable file gets the system's reason
        // rather than the reader's complaints about an empty input.
        FILE* f = std::fopen(in.name, "rb");
        if (!f) {
            std::fprintf(stderr, "smfdump: %s: %s\n", in.name, std::strerror(errno));
            return false;
        }
        std::fclose(f);
        return true;
    }
    FILE* f = std::fopen(in.name, "rb");
    if (!f) {
        std::fprintf(stderr, "smfdump: %s: %s\n", in.name, std::strerror(errno));
        return false;
    }
    bool ok = slurp(f, in);
    std::fclose(f);
    return ok;
}

}  // namespace smfdump
