// Tests of the computations that need no X server.
#include "logic.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <utility>
#include <vector>

namespace {

// One row of the table: the bytes at the end of the file, the whole file's size, and the expected
// result, where the expected offset and size are only compared when the trailer is valid.
struct TrailerCase {
    const char* name;
    std::string tail;       // the file's last bytes
    long long fileSize;
    bool valid;
    long long offset;
    std::uint32_t size;
};

TEST(Trailer, ReadsAndRefuses)
{
    // Worked case: "\n7260901\n" is 9 bytes, so the member starts at 7260901 + 9 + 1000 - 7260901
    // - 9 = 1000. For "\n10\n", 10 + 4 fills a 14-byte file exactly, and 11 + 4 overruns it by
    // one. In "\n420" the last byte is dropped, so 42 is read and the trailer still counts 4
    // bytes. Sizes of 2147483648 and above are refused even when the file is large enough.
    const TrailerCase cases[] = {
        {"example", "\n7260901\n", 7260901 + 9 + 1000, true, 1000, 7260901},
        // The member starts its size plus the trailer's length before the end.
        {"example in a larger file", "\n7260901\n", 20000000, true, 20000000 - 7260910,
         7260901},
        {"whole file is the window", "abc\n3\n", 6, true, 0, 3},
        {"member longer than the file", "ab\n3\n", 5, false, 0, 0},
        {"blanks and CR", "\n  42\r\n", 42 + 7 + 10, true, 10, 42},
        {"plus sign", "\n+42\n", 42 + 5, true, 0, 42},
        {"no final LF drops a digit", "\n420", 42 + 4, true, 0, 42},
        {"exactly the bytes in front", "\n10\n", 10 + 4, true, 0, 10},
        {"one byte too many", "\n11\n", 10 + 4, false, 0, 0},
        {"zero", "\n0\n", 100, false, 0, 0},
        {"negative", "\n-5\n", 100, false, 0, 0},
        {"not a number", "\nabc\n", 100, false, 0, 0},
        {"empty number", "\n\n", 100, false, 0, 0},
        {"no LF before the last byte", "12345\n", 100, false, 0, 0},
        {"over 32 bits", "\n4294967297\n", 5000000000LL, false, 0, 0},
        {"over the signed range", "\n2147483648\n", 3000000000LL, false, 0, 0},
        {"largest signed size", "\n2147483647\n", 2147483647LL + 12, true, 0, 2147483647u},
        {"single byte", "\n", 1, false, 0, 0},
        {"empty window", "", 0, false, 0, 0},
    };
    for (const TrailerCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Starting the offset at -1 makes a call that returns true without setting it fail the
        // offset check.
        long long offset = -1;
        std::uint32_t size = 0;
        bool valid = locateArchive(c.tail.data(), c.tail.size(), c.fileSize, &offset, &size);
        EXPECT_EQ(valid, c.valid);
        // Outputs are compared only when both the call and the table agree the trailer is valid,
        // so a wrong verdict is reported once, by the check above.
        if (valid && c.valid) {
            EXPECT_EQ(offset, c.offset);
            EXPECT_EQ(size, c.size);
        }
    }
}

// The window is kBlockSize bytes: an LF in byte 0, the digits 8000 after it, then 'x' up to a
// final LF. The file is 9000 bytes longer than the window, so 8000 fits in front.
TEST(Trailer, LfOnlyInTheWindowsFirstByte)
{
    // The scan reaches the window's first byte and no further.
    std::string window(kBlockSize, 'x');
    window[0] = '\n';
    std::memcpy(&window[1], "8000", 4);
    window.back() = '\n';
    long long offset = 0;
    std::uint32_t size = 0;
    EXPECT_TRUE(locateArchive(window.data(), window.size(), 9000 + kBlockSize, &offset, &size));
    EXPECT_EQ(size, 8000u);
    // With byte 0 overwritten, the window holds no LF before its last byte, so the same input must
    // be refused.
    window[0] = 'x';
    EXPECT_FALSE(locateArchive(window.data(), window.size(), 9000 + kBlockSize, &offset, &size));
}

// 53 / 100 in float precision comes out just below 53, while 29 happens to be exact. n / n must
// give exactly 100 for every size up to the largest signed one.
TEST(Percentage, SinglePrecision)
{
    EXPECT_EQ(progressPercentage(53, 100), 52.999996f);
    EXPECT_LT(progressPercentage(53, 100), 53.0f);
    EXPECT_EQ(progressPercentage(29, 100), 29.0f);
    EXPECT_EQ(progressPercentage(0, 100), 0.0f);
    for (std::uint32_t n : {1u, 3u, 7u, 8192u, 7260901u, 2147483647u})
        EXPECT_EQ(progressPercentage(n, n), 100.0f) << n;
}

struct BarCase {
    float percent;
    int width;
    int filled;
    const char* text;
};

// Both the width and the text truncate: 99.99% of 200 is 199.98, giving 199 pixels and "99%", and
// a third gives "33%". A zero-wide bar fills nothing but still has its text.
TEST(ProgressBar, FilledWidthAndText)
{
    const BarCase cases[] = {
        {99.99f, 200, 199, "99%"},
        {50.0f, 201, 100, "50%"},
        {100.0f / 3.0f, 300, 100, "33%"},
        {0.0f, 300, 0, "0%"},
        {100.0f, 300, 300, "100%"},
        {73.0f, 0, 0, "73%"},
    };
    for (const BarCase& c : cases) {
        SCOPED_TRACE(c.percent);
        EXPECT_EQ(filledWidth(c.percent, c.width), c.filled);
        char text[kPercentTextSize];
        formatPercentText(c.percent, text);
        EXPECT_STREQ(text, c.text);
    }
}

TEST(ProgressBar, TextPosition)
{
    int x = 0;
    int y = 0;
    percentTextPosition(300, 30, false, 0, 0, 0, &x, &y);
    EXPECT_EQ(x, 150);
    EXPECT_EQ(y, 15);
    // Halving truncates toward zero: (30 - 20 - 15) / 2 is -2.
    percentTextPosition(300, 30, true, 20, 15, 40, &x, &y);
    EXPECT_EQ(y, 18);
    // 130 is (300 - 40) / 2: the text's width is centred in the bar.
    EXPECT_EQ(x, 130);
    // A text wider than the bar starts left of it.
    percentTextPosition(20, 30, true, 10, 3, 31, &x, &y);
    // (20 - 31) / 2 is -5.5, which truncates to -5.
    EXPECT_EQ(x, -5);
}

// Expected offers as pairs of text and position. Positions stay fixed at 1 to 3 even when an entry
// is missing.
struct OffersCase {
    const char* name;
    const char* home;
    bool writable;
    std::vector<std::pair<std::string, int>> offers;
};

TEST(Proposals, OffersKeepTheirPositions)
{
    // Writability decides whether /usr/local or the home path takes position 1. A HOME ending in
    // '/' is joined as it is, giving "//", and an empty HOME gives "/Tavrisk8".
    const OffersCase cases[] = {
        {"writable", "/home/x", true,
         {{"/usr/local/Tavrisk8", 1}, {"/home/x/Tavrisk8", 2}, {"/opt/Tavrisk8", 3}}},
        {"not writable", "/home/x", false,
         {{"/home/x/Tavrisk8", 1}, {"/usr/local/Tavrisk8", 2}, {"/opt/Tavrisk8", 3}}},
        {"no home, writable", nullptr, true, {{"/usr/local/Tavrisk8", 1}, {"/opt/Tavrisk8", 3}}},
        {"no home, not writable", nullptr, false,
         {{"/usr/local/Tavrisk8", 2}, {"/opt/Tavrisk8", 3}}},
        {"home ends in a slash", "/home/x/", false,
         {{"/home/x//Tavrisk8", 1}, {"/usr/local/Tavrisk8", 2}, {"/opt/Tavrisk8", 3}}},
        {"empty home", "", true,
         {{"/usr/local/Tavrisk8", 1}, {"/Tavrisk8", 2}, {"/opt/Tavrisk8", 3}}},
    };
    for (const OffersCase& c : cases) {
        SCOPED_TRACE(c.name);
        char homePath[kHomePathSize];
        DestinationOffer offers[3];
        int count = destinationOffers(c.home, c.writable, homePath, offers);
        std::vector<std::pair<std::string, int>> got;
        for (int i = 0; i < count; ++i)
            got.emplace_back(offers[i].text, offers[i].position);
        EXPECT_EQ(got, c.offers);
    }
}

TEST(Proposals, HomeThatDoesNotFitTheBufferIsLeftOut)
{
    // HOME, "/Tavrisk8" and the NUL must fit into 4096 bytes together.
    for (std::size_t length : {4086u, 4087u}) {
        // A HOME of exactly the given length, starting with '/'. 4086 + 9 + 1 is 4096 and still
        // fits; 4087 needs 4097 bytes.
        std::string home = "/" + std::string(length - 1, 'h');
        char homePath[kHomePathSize];
        DestinationOffer offers[3];
        int count = destinationOffers(home.c_str(), false, homePath, offers);
        if (length == 4086u) {
            ASSERT_EQ(count, 3);
            EXPECT_EQ(std::string(offers[0].text), home + "/Tavrisk8");
        } else {
            ASSERT_EQ(count, 2);
            EXPECT_STREQ(offers[0].text, "/usr/local/Tavrisk8");
        }
    }
}

}  // namespace
