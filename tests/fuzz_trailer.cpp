// libFuzzer target for the trailer reader. The input's first 8 bytes give the
// file size, the rest is the trailer window (the file's last bytes, at most one
// block). Whatever the window holds, locateArchive must either refuse it or
// name a member that lies wholly in front of a trailer inside the window, and
// it must never read outside the window: the window is copied into a heap
// block of exactly its length, so that AddressSanitizer sees every stray read.
#include "logic.h"

#include <cctype>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace {

void fail(const char* what, std::size_t length, long long fileSize, long long offset,
          std::uint32_t size)
{
    std::fprintf(stderr,
                 "trailer reader: %s (window %zu bytes, file %lld bytes, "
                 "member offset %lld, member size %u)\n",
                 what, length, fileSize, offset, size);
    std::abort();
}

bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}

// A window that ends in the canonical trailer "\n<digits>\n", with no leading
// zero: such a trailer names a member of that many bytes, which the reader has
// to accept whenever those bytes stand in front of the trailer.
bool canonicalTrailer(const char* window, std::size_t length, long long* number,
                      std::size_t* trailerLength)
{
    if (length < 3 || window[length - 1] != '\n')
        return false;
    std::size_t first = length - 1;
    while (first > 0 && isDigit(window[first - 1]))
        --first;
    std::size_t digits = length - 1 - first;
    if (digits == 0 || digits > 10 || first == 0 || window[first - 1] != '\n' ||
        window[first] == '0')
        return false;
    long long value = 0;
    for (std::size_t i = first; i < length - 1; ++i)
        value = value * 10 + (window[i] - '0');
    *number = value;
    *trailerLength = digits + 2;
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 8)
        return 0;
    std::uint64_t raw = 0;
    std::memcpy(&raw, data, sizeof raw);
    const std::size_t length = size - 8;
    if (length > kBlockSize)
        return 0;

    // The window is the file's last bytes, so the file is at least as long.
    // The top bit chooses between a few bytes more (where offsets near 0 and
    // members that do not fit are decided) and any size up to the largest that
    // st_size can give.
    long long extra = static_cast<long long>(
        raw & (raw >> 63 ? 0xffffu : static_cast<std::uint64_t>(LLONG_MAX)));
    long long fileSize = extra > LLONG_MAX - static_cast<long long>(length)
                             ? LLONG_MAX
                             : static_cast<long long>(length) + extra;

    std::unique_ptr<char[]> window(new char[length ? length : 1]);
    if (length)
        std::memcpy(window.get(), data + 8, length);
    const char* w = length ? window.get() : nullptr;

    long long offset = -1;
    std::uint32_t memberSize = 0;
    bool located = locateArchive(w, length, fileSize, &offset, &memberSize);

    long long expected = 0;
    std::size_t canonicalLength = 0;
    if (!located) {
        if (canonicalTrailer(w, length, &expected, &canonicalLength) && expected <= INT32_MAX &&
            expected <= fileSize - static_cast<long long>(canonicalLength))
            fail("a well-formed trailer was refused", length, fileSize, offset, memberSize);
        return 0;
    }

    if (offset < 0)
        fail("negative member offset", length, fileSize, offset, memberSize);
    if (memberSize == 0)
        fail("empty member", length, fileSize, offset, memberSize);
    if (memberSize > static_cast<std::uint32_t>(INT32_MAX))
        fail("member size beyond a signed 32-bit count", length, fileSize, offset, memberSize);
    if (offset > fileSize - static_cast<long long>(memberSize))
        fail("member runs past the end of the file", length, fileSize, offset, memberSize);
    long long trailerLength = fileSize - offset - static_cast<long long>(memberSize);
    if (trailerLength < 3 || trailerLength > static_cast<long long>(length))
        fail("trailer does not lie inside the window", length, fileSize, offset, memberSize);

    // The trailer starts with the last LF before the final byte, and after
    // optional white space and sign its text is the member size in decimal.
    std::size_t lf = length - static_cast<std::size_t>(trailerLength);
    if (w[lf] != '\n')
        fail("trailer does not start with LF", length, fileSize, offset, memberSize);
    for (std::size_t i = lf + 1; i < length - 1; ++i) {
        if (w[i] == '\n')
            fail("trailer does not start at the last LF", length, fileSize, offset, memberSize);
    }
    std::size_t i = lf + 1;
    while (i < length - 1 && std::isspace(static_cast<unsigned char>(w[i])))
        ++i;
    if (i < length - 1 && w[i] == '+')
        ++i;
    unsigned long long number = 0;
    bool digits = false;
    while (i < length - 1 && isDigit(w[i]) && number <= INT32_MAX) {
        number = number * 10 + static_cast<unsigned>(w[i++] - '0');
        digits = true;
    }
    if (!digits || number != memberSize)
        fail("member size is not the trailer's number", length, fileSize, offset, memberSize);

    if (canonicalTrailer(w, length, &expected, &canonicalLength) &&
        (expected != static_cast<long long>(memberSize) ||
         canonicalLength != static_cast<std::size_t>(trailerLength)))
        fail("a well-formed trailer was misread", length, fileSize, offset, memberSize);
    return 0;
}
