/*
 * Reads an encoded image's declared width and height from its leading bytes without decoding
 * pixels. readImageHeader picks a reader from the signature bytes, and each reader walks only as
 * much structure as its format needs: JPEG segments and PNG chunks up to their end markers
 * (checking PNG checksums on the way), fixed header offsets for BMP, WebP and Sun raster,
 * directory entries for TIFF, text fields for Netpbm and Radiance, and a size segment or boxes for
 * JPEG 2000. Each reader returns either sized, which attaches imageSizeProblem's verdict, or
 * damaged, which carries a text naming the fault.
 */
#include "core/image_header.h"

#include <cctype>
#include <cstring>

#include <zlib.h>

namespace vela {

namespace {

// A view over the caller's bytes. The readers call has before reading at an offset, while the
// integer helpers themselves read without checking.
struct Bytes {
    const unsigned char* data;
    size_t size;

    // The test is written as length <= size - offset after offset <= size, so offset + length can
    // never wrap; e.g. size 10, offset 8, length 3 fails because 3 > 2.
    bool has(size_t offset, size_t length) const { return offset <= size && length <= size - offset; }
    bool startsWith(const char* text, size_t offset = 0) const {
        const size_t length = std::strlen(text);
        return has(offset, length) && std::memcmp(data + offset, text, length) == 0;
    }
    // Assembles big- or little-endian values; be32 joins two be16 reads, so bytes 00 00 01 00 give
    // 256.
    uint32_t be16(size_t at) const { return uint32_t(data[at]) << 8 | data[at + 1]; }
    uint32_t le16(size_t at) const { return uint32_t(data[at + 1]) << 8 | data[at]; }
    uint32_t be32(size_t at) const { return be16(at) << 16 | be16(at + 2); }
    uint32_t le32(size_t at) const { return le16(at + 2) << 16 | le16(at); }
    // The byte order is chosen at run time for TIFF, whose header states which order it uses.
    uint32_t u16(size_t at, bool big) const { return big ? be16(at) : le16(at); }
    uint32_t u32(size_t at, bool big) const { return big ? be32(at) : le32(at); }
};

// aboveLimit is set only when both sides are positive and the limit check still fails, so a zero
// or negative size is reported as a problem but not as too large.
ImageHeader sized(const char* format, int64_t width, int64_t height) {
    ImageHeader header;
    header.format = format;
    header.width = width;
    header.height = height;
    header.problem = imageSizeProblem(width, height);
    header.aboveLimit = !header.problem.empty() && width > 0 && height > 0;
    return header;
}

// Only the format and the problem text are set; width and height keep ImageHeader's defaults.
ImageHeader damaged(const char* format, const std::string& problem) {
    ImageHeader header;
    header.format = format;
    header.problem = problem;
    return header;
}

// JPEG: the segments are walked from the start-of-image marker to the end-of-image marker,
// through the entropy-coded data after each start-of-scan (where a 0xFF byte is followed by 0
// or a restart marker). The frame header gives the size.
ImageHeader readJpeg(const Bytes& b) {
    // -1 means no frame header has been seen yet, which is checked at the end-of-image marker and
    // at the first scan. pos starts at 2, past the start marker that readImageHeader already
    // matched.
    int64_t width = -1, height = -1;
    size_t pos = 2;
    for (;;) {
        if (!b.has(pos, 2)) return damaged("JPEG", "truncated JPEG: the file ends before its end-of-image marker");
        if (b.data[pos] != 0xFF) return damaged("JPEG", "damaged JPEG: no marker where a segment should start");
        while (b.has(pos + 1, 1) && b.data[pos + 1] == 0xFF) ++pos;  // fill bytes
        if (!b.has(pos, 2)) return damaged("JPEG", "truncated JPEG: the file ends before its end-of-image marker");
        const unsigned char marker = b.data[pos + 1];
        if (marker == 0xD9) {
            if (width < 0) return damaged("JPEG", "damaged JPEG: no frame header");
            return sized("JPEG", width, height);
        }
        // These markers carry no length field, so only their two marker bytes are skipped.
        if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) {  // markers without a length
            pos += 2;
            continue;
        }
        if (!b.has(pos + 2, 2)) return damaged("JPEG", "truncated JPEG: the file ends inside a segment header");
        // The length counts its own two bytes but not the marker, hence the refusal below 2 and
        // the step of 2 + length.
        const size_t length = b.be16(pos + 2);
        if (length < 2) return damaged("JPEG", "damaged JPEG: a segment length below 2");
        // The frame header holds precision at pos + 4, then height at pos + 5 and width at pos +
        // 7; has(pos, 9) covers up to the width's last byte.
        const bool frame = marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
        if (frame && length >= 7 && b.has(pos, 9)) {
            height = b.be16(pos + 5);
            width = b.be16(pos + 7);
            if (width == 0 || height == 0) return damaged("JPEG", "damaged JPEG: the frame declares no pixels");
            // Above the limit is refused from these bytes alone, whatever follows.
            if (!imageSizeProblem(width, height).empty()) return sized("JPEG", width, height);
        } else if (frame && length < 7) {
            return damaged("JPEG", "damaged JPEG: a frame header too short");
        }
        // The whole segment must be present before the walk steps past it.
        if (!b.has(pos + 2, length)) return damaged("JPEG", "truncated JPEG: the file ends inside a segment");
        pos += 2 + length;
        // Only a start-of-scan segment is followed by entropy-coded data; after any other segment
        // the next marker follows directly.
        if (marker != 0xDA) continue;
        if (width < 0) return damaged("JPEG", "damaged JPEG: a scan before the frame header");
        // Entropy-coded data runs to the next marker that is not a stuffed 0xFF or a restart.
        for (;; ++pos) {
            if (!b.has(pos, 2)) return damaged("JPEG", "truncated JPEG: the file ends inside the image data");
            if (b.data[pos] != 0xFF) continue;
            const unsigned char next = b.data[pos + 1];
            // FF 00 is a stuffed data byte, restart markers lie inside the data, and FF FF is
            // fill; any other pair, such as FF D9, stops the scan with pos on its FF so the outer
            // loop reads it as a marker.
            if (next == 0x00 || (next >= 0xD0 && next <= 0xD7) || next == 0xFF) continue;
            break;
        }
    }
}

// PNG: the chunks are walked from IHDR to IEND, each with its CRC checked.
ImageHeader readPng(const Bytes& b) {
    // IHDR follows the 8-byte signature: length 13 at offset 8, type at 12, width at 16, height at
    // 20, and a checksum ending at byte 32, hence has(8, 25).
    if (!b.has(8, 25) || !b.startsWith("IHDR", 12) || b.be32(8) != 13)
        return damaged("PNG", "damaged PNG: no image header chunk");
    const int64_t width = b.be32(16), height = b.be32(20);
    if (width == 0 || height == 0) return damaged("PNG", "damaged PNG: the header declares no pixels");
    // The size verdict comes before the chunk walk, so an oversized image is reported without
    // checking the rest of the file.
    const ImageHeader header = sized("PNG", width, height);
    if (!header.problem.empty()) return header;
    // The walk starts at IHDR again, so IHDR's own checksum is checked too.
    for (size_t pos = 8;;) {
        if (!b.has(pos, 12)) return damaged("PNG", "truncated PNG: the file ends before its IEND chunk");
        const size_t length = b.be32(pos);
        if (length > 0x7FFFFFFF) return damaged("PNG", "damaged PNG: a chunk length above 2^31 - 1");
        if (!b.has(pos + 8, length + 4)) return damaged("PNG", "truncated PNG: the file ends inside a chunk");
        // The checksum covers the type and data bytes but not the length field, and it is compared
        // with the big-endian value stored right after the data.
        const uLong crc = crc32(crc32(0L, Z_NULL, 0), b.data + pos + 4, uInt(length + 4));
        if (crc != b.be32(pos + 8 + length)) {
            char type[5] = {};
            // Unprintable type bytes become '?' so that the message stays readable text.
            for (int i = 0; i < 4; ++i) type[i] = std::isprint(b.data[pos + 4 + i]) ? char(b.data[pos + 4 + i]) : '?';
            return damaged("PNG", std::string("damaged PNG: the ") + type + " chunk fails its checksum");
        }
        if (b.startsWith("IEND", pos + 4)) return header;
        // 12 is the length field, the type and the checksum around the data.
        pos += 12 + length;
    }
}

ImageHeader readBmp(const Bytes& b) {
    // The info-header size at offset 14 picks the layout: 12 means 16-bit sizes at 18 and 20, and
    // any other value means signed 32-bit sizes at 18 and 22.
    if (!b.has(14, 4)) return damaged("BMP", "truncated BMP: the header is incomplete");
    const uint32_t infoSize = b.le32(14);
    if (infoSize == 12) {
        if (!b.has(18, 4)) return damaged("BMP", "truncated BMP: the header is incomplete");
        return sized("BMP", b.le16(18), b.le16(20));
    }
    if (!b.has(18, 8)) return damaged("BMP", "truncated BMP: the header is incomplete");
    // The cast through int32_t keeps the sign, so a top-down height stored as FFFFFE20 reads as
    // -480 and becomes 480.
    const int64_t width = int32_t(b.le32(18)), height = int32_t(b.le32(22));
    return sized("BMP", width < 0 ? -width : width, height < 0 ? -height : height);  // negative: top-down
}

// TIFF: the image width and length entries of the first directory (the page decoded).
ImageHeader readTiff(const Bytes& b) {
    // readImageHeader already matched the byte-order mark, so data[0] is readable; 'M' selects
    // big-endian.
    const bool big = b.data[0] == 'M';
    if (!b.has(4, 4)) return damaged("TIFF", "truncated TIFF: the header is incomplete");
    const size_t directory = b.u32(4, big);
    if (!b.has(directory, 2)) return damaged("TIFF", "truncated TIFF: the first directory lies past the end");
    const size_t entries = b.u16(directory, big);
    int64_t width = 0, height = 0;
    // Entries are 12 bytes each after the 2-byte count. Tags 256 and 257 take a 16-bit (type 3) or
    // 32-bit (type 4) value at entry + 8; any other type gives 0, which is refused below, and a
    // repeated tag overwrites the earlier one.
    for (size_t i = 0; i < entries; ++i) {
        const size_t entry = directory + 2 + 12 * i;
        if (!b.has(entry, 12)) return damaged("TIFF", "truncated TIFF: the first directory is cut short");
        const uint32_t tag = b.u16(entry, big), type = b.u16(entry + 2, big);
        if (tag != 256 && tag != 257) continue;
        const int64_t value = type == 3 ? b.u16(entry + 8, big) : type == 4 ? b.u32(entry + 8, big) : 0;
        (tag == 256 ? width : height) = value;
    }
    if (width == 0 || height == 0) return damaged("TIFF", "damaged TIFF: no image width and length");
    return sized("TIFF", width, height);
}

ImageHeader readWebp(const Bytes& b) {
    if (!b.has(12, 18)) return damaged("WebP", "truncated WebP: the header is incomplete");
    if (b.startsWith("VP8 ", 12)) {
        // Lossy frames hold three start-code bytes, then 14-bit sizes at 26 and 28, with the top
        // two bits masked off.
        if (b.data[23] != 0x9D || b.data[24] != 0x01 || b.data[25] != 0x2A)
            return damaged("WebP", "damaged WebP: no key frame start code");
        return sized("WebP", b.le16(26) & 0x3FFF, b.le16(28) & 0x3FFF);
    }
    if (b.startsWith("VP8L", 12)) {
        if (b.data[20] != 0x2F) return damaged("WebP", "damaged WebP: no lossless signature");
        // One little-endian word packs width - 1 in its low 14 bits and height - 1 in the next 14;
        // e.g. 0x0077C27F gives 0x27F + 1 = 640 and 0x1DF + 1 = 480.
        const uint32_t bits = b.le32(21);
        return sized("WebP", (bits & 0x3FFF) + 1, ((bits >> 14) & 0x3FFF) + 1);
    }
    if (b.startsWith("VP8X", 12)) {
        // 24-bit width - 1 at 24 and height - 1 at 27; le32 also reads a fourth byte, which the
        // mask drops.
        const int64_t width = (b.le32(24) & 0xFFFFFF) + 1;
        const int64_t height = (b.le32(27) & 0xFFFFFF) + 1;
        return sized("WebP", width, height);
    }
    return damaged("WebP", "damaged WebP: no VP8, VP8L or VP8X chunk first");
}

// Netpbm text headers: whitespace-separated decimal fields, '#' comments to the line's end.
struct TextFields {
    // Holds a reference to the caller's Bytes, so a TextFields must not outlive it; pos advances
    // as fields are read.
    const Bytes& b;
    size_t pos;

    // The next field as a number; -1 when there is none or it is not a number below 10^12.
    int64_t number() {
        // Whitespace and comment lines may alternate any number of times before a field.
        for (;;) {
            while (b.has(pos, 1) && std::isspace(b.data[pos])) ++pos;
            if (!b.has(pos, 1) || b.data[pos] != '#') break;
            while (b.has(pos, 1) && b.data[pos] != '\n' && b.data[pos] != '\r') ++pos;
        }
        int64_t value = -1;
        // value stays -1 when no digit follows, and a thirteenth digit returns -1, which keeps
        // every accepted value below 10^12.
        for (int digits = 0; b.has(pos, 1) && std::isdigit(b.data[pos]); ++pos, ++digits) {
            if (digits == 12) return -1;
            value = (value < 0 ? 0 : value * 10) + (b.data[pos] - '0');
        }
        return value;
    }
    // The value after a PAM header line "NAME value" (-1 when absent before ENDHDR).
    int64_t pamField(const char* name) {
        // Looks for NAME at a line start, stopping at ENDHDR. pos is not advanced, so WIDTH and
        // HEIGHT are found in either order.
        for (size_t at = pos; b.has(at, 6); ++at) {
            if (b.startsWith("ENDHDR", at)) return -1;
            if ((at == pos || b.data[at - 1] == '\n') && b.startsWith(name, at)) {
                TextFields field{b, at + std::strlen(name)};
                return field.number();
            }
        }
        return -1;
    }
};

ImageHeader readNetpbm(const Bytes& b, const char* format) {
    // Fields start after the two-byte magic. A '7' in the second byte means the header is read by
    // name; every other variant gives width and then height as its first two numbers.
    TextFields fields{b, 2};
    const bool pam = b.data[1] == '7';
    const int64_t width = pam ? fields.pamField("WIDTH") : fields.number();
    const int64_t height = pam ? fields.pamField("HEIGHT") : fields.number();
    if (width <= 0 || height <= 0) return damaged(format, std::string("damaged ") + format + ": no width and height");
    return sized(format, width, height);
}

// Radiance: text lines to an empty line, then the resolution line, e.g. "-Y 480 +X 640".
ImageHeader readRadiance(const Bytes& b) {
    size_t pos = 0;
    while (b.has(pos, 2) && !(b.data[pos] == '\n' && b.data[pos + 1] == '\n')) ++pos;
    if (!b.has(pos, 2)) return damaged("Radiance HDR", "truncated Radiance HDR: no resolution line");
    pos += 2;
    int64_t sizes[2] = {-1, -1};
    char axes[2] = {0, 0};
    // Each axis is a sign, a letter and a number, so "-Y 480 +X 640" gives axes Y, X and sizes
    // 480, 640.
    for (int i = 0; i < 2; ++i) {
        while (b.has(pos, 1) && b.data[pos] == ' ') ++pos;
        if (!b.has(pos, 2) || (b.data[pos] != '+' && b.data[pos] != '-')) break;
        axes[i] = char(b.data[pos + 1]);
        TextFields field{b, pos + 2};
        sizes[i] = field.number();
        pos = field.pos;
    }
    if (sizes[0] <= 0 || sizes[1] <= 0 || axes[0] == axes[1])
        return damaged("Radiance HDR", "damaged Radiance HDR: no resolution line");
    // When Y comes first, the first number is the height, so the example gives width 640 and
    // height 480; otherwise the first number is taken as the width.
    return axes[0] == 'Y' ? sized("Radiance HDR", sizes[1], sizes[0]) : sized("Radiance HDR", sizes[0], sizes[1]);
}

// JPEG 2000: the image and tile size segment of a bare codestream, or the image header box of
// a JP2 file (inside its header box).
ImageHeader readJpeg2000(const Bytes& b, bool codestream) {
    if (codestream) {
        // The size segment starts at offset 4, and each side is the image extent minus the image
        // offset, e.g. 700 - 60 = 640. int64_t keeps an offset larger than the extent negative so
        // that it is refused instead of wrapping.
        if (!b.has(4, 36)) return damaged("JPEG 2000", "truncated JPEG 2000: the size segment is incomplete");
        const int64_t width = int64_t(b.be32(8)) - b.be32(16), height = int64_t(b.be32(12)) - b.be32(20);
        if (width <= 0 || height <= 0) return damaged("JPEG 2000", "damaged JPEG 2000: the size segment declares no pixels");
        return sized("JPEG 2000", width, height);
    }
    // Boxes: 32-bit length (including its 8 header bytes), 4-byte type; the header box holds others.
    size_t pos = 0, end = b.size;
    // end narrows to the header box once the walk enters it, so its child boxes are visited by
    // stepping over each box's length.
    while (b.has(pos, 8) && pos + 8 <= end) {
        const size_t length = b.be32(pos);
        if (b.startsWith("ihdr", pos + 4)) {
            if (!b.has(pos + 8, 8)) break;
            // The image header box stores height before width, hence the swapped reads.
            return sized("JPEG 2000", b.be32(pos + 12), b.be32(pos + 8));
        }
        if (b.startsWith("jp2h", pos + 4)) {
            // A header-box length below 8, or one that runs past the data, leaves end at the
            // file's size.
            end = length >= 8 && b.has(pos, length) ? pos + length : b.size;
            pos += 8;
            continue;
        }
        // A length below 8 stops the walk, which also means pos only ever moves forward.
        if (length < 8) break;
        pos += length;
    }
    return damaged("JPEG 2000", "damaged JPEG 2000: no image header box");
}

}  // namespace

// The side limits are tested before the product, so width * height is only formed for sides within
// kMaxImageSide. An empty string means the size is accepted.
std::string imageSizeProblem(int64_t width, int64_t height) {
    if (width <= 0 || height <= 0) return "the image has no pixels";
    if (width <= kMaxImageSide && height <= kMaxImageSide && width * height <= kMaxImagePixels) return std::string();
    return "image too large: " + std::to_string(width) + " x " + std::to_string(height) + " pixels (the limit is " +
           std::to_string(kMaxImagePixels / 1000000) + " megapixels and " + std::to_string(kMaxImageSide) +
           " pixels a side)";
}

ImageHeader readImageHeader(const unsigned char* bytes, size_t size) {
    // A null pointer counts as zero bytes, so every signature test fails and the default header is
    // returned.
    const Bytes b{bytes, bytes ? size : 0};
    if (b.startsWith("\xFF\xD8")) return readJpeg(b);
    if (b.startsWith("\x89PNG\r\n\x1A\n")) return readPng(b);
    if (b.startsWith("BM")) return readBmp(b);
    // Both TIFF byte orders are matched here, the big-endian one needing 0 and 42 in bytes 2 and
    // 3.
    if (b.startsWith("II*") || b.startsWith("MM")) {
        if (b.has(0, 4) && (b.startsWith("II*\0") || (b.data[2] == 0 && b.data[3] == 42))) return readTiff(b);
    }
    if (b.startsWith("RIFF") && b.startsWith("WEBP", 8)) return readWebp(b);
    // Netpbm variants P1 to P7 need whitespace right after the magic; PFM reuses the same text
    // reader.
    if (b.has(0, 3) && b.data[0] == 'P' && b.data[1] >= '1' && b.data[1] <= '7' && std::isspace(b.data[2]))
        return readNetpbm(b, "PNM");
    if ((b.startsWith("PF") || b.startsWith("Pf")) && b.has(2, 1) && std::isspace(b.data[2])) return readNetpbm(b, "PFM");
    if (b.startsWith("\x59\xA6\x6A\x95")) {
        if (!b.has(4, 8)) return damaged("Sun raster", "truncated Sun raster: the header is incomplete");
        return sized("Sun raster", b.be32(4), b.be32(8));
    }
    if (b.startsWith("#?RADIANCE") || b.startsWith("#?RGBE")) return readRadiance(b);
    if (b.startsWith("\xFF\x4F\xFF\x51")) return readJpeg2000(b, true);
    if (b.has(0, 12) && std::memcmp(b.data, "\0\0\0\x0CjP  \r\n\x87\n", 12) == 0)
        return readJpeg2000(b, false);
    // An unrecognised signature returns a default-constructed header, with no format or problem
    // set here.
    return ImageHeader();
}

}  // namespace vela
