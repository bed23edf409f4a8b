/*
 * Checks a PNG's compressed image data by inflating every IDAT chunk into one fixed 16 KB buffer
 * and counting the bytes, then compares the count with the filtered size the IHDR fields demand.
 * passBytes gives that size for a plain image or for each of the seven Adam7 passes. Too few
 * bytes, too many, or a zlib error each produce a message, and nothing of the image is kept.
 */
#include "core/png_check.h"

#include <cstdint>
#include <cstring>

#include <zlib.h>

namespace vela {

namespace {

// Big-endian 32-bit read, the order of every PNG chunk length and IHDR size field.
uint32_t be32(const unsigned char* p) { return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]; }

// Filtered bytes of a width x height pass: one filter byte and the packed samples per row.
uint64_t passBytes(uint64_t width, uint64_t height, uint64_t bitsPerPixel) {
    if (width == 0 || height == 0) return 0;
    // Example: 8-bit RGB (24 bits per pixel) at 10 x 2 gives 2 x (1 + 30) = 62 bytes; 1-bit grey
    // 10 wide rounds up to 2 sample bytes a row. An empty pass has no rows and so no filter bytes.
    return height * (1 + (width * bitsPerPixel + 7) / 8);
}

}  // namespace

std::string pngDataProblem(const unsigned char* bytes, size_t size) {
    // 8 signature bytes plus the 25-byte IHDR chunk (length, type, 13 data bytes, CRC) make 33;
    // the fields read below sit at offsets 16 to 28.
    if (size < 33) return "damaged PNG: no image header chunk";
    const uint64_t width = be32(bytes + 16), height = be32(bytes + 20);
    const int depth = bytes[24], colourType = bytes[25], interlace = bytes[28];
    int channels = 0;
    switch (colourType) {
        case 0: channels = 1; break;  // grey
        case 2: channels = 3; break;  // colour
        case 3: channels = 1; break;  // palette
        case 4: channels = 2; break;  // grey and alpha
        case 6: channels = 4; break;  // colour and alpha
        default: return "damaged PNG: unknown colour type " + std::to_string(colourType);
    }
    if (depth != 1 && depth != 2 && depth != 4 && depth != 8 && depth != 16)
        return "damaged PNG: bit depth " + std::to_string(depth);
    const uint64_t bits = uint64_t(depth) * channels;
    uint64_t needed = 0;
    if (interlace == 0) {
        needed = passBytes(width, height, bits);
    } else {
        // Adam7: seven passes, each a sub-image starting at (x0, y0) with steps (dx, dy).
        const int x0[7] = {0, 4, 0, 2, 0, 1, 0}, y0[7] = {0, 0, 4, 0, 2, 0, 1};
        const int dx[7] = {8, 8, 4, 4, 2, 2, 1}, dy[7] = {8, 8, 8, 4, 4, 2, 2};
        for (int p = 0; p < 7; ++p)
            needed += passBytes((width + dx[p] - 1 - x0[p]) / dx[p], (height + dy[p] - 1 - y0[p]) / dy[p], bits);
    }

    z_stream stream;
    std::memset(&stream, 0, sizeof stream);
    if (inflateInit(&stream) != Z_OK) return "damaged PNG: the data cannot be inflated";
    unsigned char out[16384];
    uint64_t produced = 0;
    int status = Z_OK;
    // Chunks are walked from just after the signature, each taking 12 bytes plus its data; the
    // walk stops at IEND, at the end of the bytes, on a zlib error or end of stream, or once the
    // count passes needed, which bounds the work to about needed plus one buffer.
    for (size_t pos = 8; pos + 12 <= size && status == Z_OK && produced <= needed;) {
        const size_t length = be32(bytes + pos);
        if (std::memcmp(bytes + pos + 4, "IEND", 4) == 0) break;
        if (std::memcmp(bytes + pos + 4, "IDAT", 4) == 0) {
            stream.next_in = const_cast<unsigned char*>(bytes + pos + 8);
            stream.avail_in = uInt(length);
            // Inflate while the output buffer fills; an emptied input moves on to the next chunk.
            do {
                stream.next_out = out;
                stream.avail_out = sizeof out;
                status = inflate(&stream, Z_NO_FLUSH);
                produced += sizeof out - stream.avail_out;
            } while (status == Z_OK && stream.avail_out == 0 && produced <= needed);
            if (status == Z_BUF_ERROR) status = Z_OK;  // no progress without more input
        }
        pos += 12 + length;
    }
    std::string problem;
    // Errors are reported before the count, so a broken stream is not described as merely short.
    if (status != Z_OK && status != Z_STREAM_END)
        problem = std::string("damaged PNG: broken compressed data (") + (stream.msg ? stream.msg : "zlib") + ")";
    else if (produced > needed)
        problem = "damaged PNG: more image data than its size needs";
    // Reached on every path after a successful inflateInit, so the zlib state is always freed.
    inflateEnd(&stream);
    if (!problem.empty()) return problem;
    if (produced < needed)
        return "damaged PNG: the image data ends after " + std::to_string(produced) + " of " + std::to_string(needed) +
               " bytes";
    return std::string();
}

}  // namespace vela
