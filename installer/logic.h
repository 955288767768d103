// Computations that need no toolkit, kept apart so that tests can call them
// without an X server.
#pragma once

#include <cstddef>
#include <cstdint>

// Block size for the trailer window and the copy.
constexpr std::size_t kBlockSize = 8192;

// Reads the trailer at the end of a setup file. `window` holds the file's last
// `length` bytes (the whole file when it is shorter than a block) and
// `fileSize` is the size of the whole file. On success gives the offset of the
// archive member's first byte and its size; false when the trailer is
// malformed or names more bytes than stand in front of it.
bool locateArchive(const char* window, std::size_t length, long long fileSize,
                   long long* memberOffset, std::uint32_t* memberSize);

// Bytes written over archive size, as a percentage in single precision.
float progressPercentage(std::uint32_t written, std::uint32_t total);

// The progress bar's filled width for a percentage and a bar width.
int filledWidth(float percent, int barWidth);

// The percentage text, "%d%%" of the percentage truncated.
constexpr int kPercentTextSize = 64;
void formatPercentText(float percent, char (&text)[kPercentTextSize]);

// Where the percentage text starts on a bar of `barWidth` by `barHeight`: its
// line box centred with a font's metrics, or starting at the centre without.
void percentTextPosition(int barWidth, int barHeight, bool haveFont, int ascent,
                         int descent, int textWidth, int* x, int* y);

// The destination proposals in the order they are offered to the combo box,
// with the 1-based position of each offer. The home proposal is formed in
// `homePath`; it is left out when HOME is unset or too long for the buffer.
// Returns the number of offers (2 or 3).
constexpr int kHomePathSize = 4096;
struct DestinationOffer {
    const char* text;
    int position;
};
int destinationOffers(const char* home, bool usrLocalWritable,
                      char (&homePath)[kHomePathSize], DestinationOffer offers[3]);
