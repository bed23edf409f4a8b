// JPEG files carrying an Exif orientation, built here byte by byte: a file read by path is
// turned exactly once, an encoded buffer never, and any malformed block means "as decoded".
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include <unistd.h>

#include <gtest/gtest.h>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

#include "cli.h"
#include "core/image_input.h"
#include "photo.h"

namespace vela {
namespace {

using Bytes = std::vector<unsigned char>;

// 400 x 300 (width x height), four flat quadrants of distinct colours, so every one of the
// eight turns and mirrors puts them in a different arrangement.
const cv::Vec3b kTopLeft(0, 0, 255), kTopRight(0, 255, 0), kBottomLeft(255, 0, 0), kBottomRight(255, 255, 255);

// 300 rows by 400 columns, each quadrant 200 by 150 pixels.
cv::Mat quadrantImage() {
    cv::Mat image(300, 400, CV_8UC3);
    image(cv::Rect(0, 0, 200, 150)).setTo(kTopLeft);
    image(cv::Rect(200, 0, 200, 150)).setTo(kTopRight);
    image(cv::Rect(0, 150, 200, 150)).setTo(kBottomLeft);
    image(cv::Rect(200, 150, 200, 150)).setTo(kBottomRight);
    return image;
}

Bytes encode(const cv::Mat& image, const std::string& extension) {
    Bytes bytes;
    EXPECT_TRUE(cv::imencode(extension, image, bytes));
    return bytes;
}

// Writes the low 16 bits of `v`; for example 0x0112 gives 01 12 in big-endian order and 12 01 in
// little-endian order.
void put16(Bytes& b, uint32_t v, bool bigEndian) {
    if (bigEndian) {
        b.push_back(uint8_t(v >> 8));
        b.push_back(uint8_t(v));
    } else {
        b.push_back(uint8_t(v));
        b.push_back(uint8_t(v >> 8));
    }
}

// Big-endian writes the high half first, little-endian the low half first, so 8 becomes 00 00 00
// 08 or 08 00 00 00.
void put32(Bytes& b, uint32_t v, bool bigEndian) {
    put16(b, bigEndian ? v >> 16 : v & 0xFFFF, bigEndian);
    put16(b, bigEndian ? v & 0xFFFF : v >> 16, bigEndian);
}

// One 12-byte directory entry as written by app1Segment; only a 16-bit value is kept, padded to
// the four-byte value field.
struct IfdEntry {
    uint16_t tag, type;
    uint32_t count;
    uint16_t value;
};

// What a test may spoil in the block.
struct ExifLayout {
    bool bigEndian = false;
    std::vector<IfdEntry> entries;
    // Built with an explicit length of 6 so the two trailing zero bytes stay in the string.
    std::string magic = std::string("Exif\0\0", 6);
    std::string byteOrder;           // default "II" or "MM"
    uint16_t answer = 42;
    // 8 places the directory right after the 8-byte TIFF header.
    uint32_t directoryOffset = 8;    // from the TIFF header
    int32_t entryCountOverride = -1; // -1: the real count
    int32_t lengthOverride = -1;     // -1: the real APP1 length
};

// The orientation entry sits between two other tags, so a reader has to step over an entry before
// reaching it and keep reading after it.
ExifLayout orientationLayout(int orientation, bool bigEndian) {
    ExifLayout layout;
    layout.bigEndian = bigEndian;
    layout.entries = {{0x010F, 2, 4, 0}, {0x0112, 3, 1, uint16_t(orientation)}, {0x011A, 5, 1, 0}};
    return layout;
}

// A complete APP1 segment: FF E1, length, "Exif\0\0", TIFF header, one directory.
Bytes app1Segment(const ExifLayout& layout) {
    const bool be = layout.bigEndian;
    Bytes tiff;
    // An empty override picks the order that matches `bigEndian`; a spoilt order is written as
    // given while the numbers keep `bigEndian`.
    const std::string order = layout.byteOrder.empty() ? (be ? "MM" : "II") : layout.byteOrder;
    tiff.insert(tiff.end(), order.begin(), order.end());
    put16(tiff, layout.answer, be);
    put32(tiff, layout.directoryOffset, be);
    while (tiff.size() < layout.directoryOffset && tiff.size() < 64) tiff.push_back(0);
    put16(tiff, layout.entryCountOverride >= 0 ? uint32_t(layout.entryCountOverride) : uint32_t(layout.entries.size()),
          be);
    // Each entry is 2 tag, 2 type, 4 count and 4 value bytes: 12 in all.
    for (const IfdEntry& e : layout.entries) {
        put16(tiff, e.tag, be);
        put16(tiff, e.type, be);
        put32(tiff, e.count, be);
        put16(tiff, e.value, be);  // a SHORT fills the first two value bytes
        put16(tiff, 0, be);
    }
    put32(tiff, 0, be);  // no next directory
    Bytes segment = {0xFF, 0xE1};
    // The length counts its own two bytes, the magic and the TIFF block; three entries give 8 + 2
    // + 36 + 4 = 50 TIFF bytes and a length of 2 + 6 + 50 = 58.
    const uint32_t length = layout.lengthOverride >= 0 ? uint32_t(layout.lengthOverride)
                                                       : uint32_t(2 + layout.magic.size() + tiff.size());
    // JPEG segment lengths are always big-endian, whatever the TIFF byte order.
    put16(segment, length, true);
    segment.insert(segment.end(), layout.magic.begin(), layout.magic.end());
    segment.insert(segment.end(), tiff.begin(), tiff.end());
    return segment;
}

// The JPEG with `segment` placed after its JFIF APP0 segment (so the scan must skip one).
Bytes spliceAfterApp0(const Bytes& jpeg, const Bytes& segment) {
    EXPECT_EQ(jpeg[2], 0xFF);
    EXPECT_EQ(jpeg[3], 0xE0) << "the encoder wrote no APP0 segment";
    // The APP0 length at bytes 4 and 5 counts itself, so the segment ends at 4 + length; a length
    // of 16 puts the end at byte 20.
    const size_t app0End = 4 + ((size_t(jpeg[4]) << 8) | jpeg[5]);
    Bytes out(jpeg.begin(), jpeg.begin() + long(app0End));
    out.insert(out.end(), segment.begin(), segment.end());
    out.insert(out.end(), jpeg.begin() + long(app0End), jpeg.end());
    return out;
}

class TempFile {
public:
    explicit TempFile(const Bytes& bytes, const std::string& extension) {
        // The process id and a running number keep files from parallel test processes and from
        // several cases in one test apart.
        static int serial = 0;
        m_path = testing::TempDir() + "vela_exif_" + std::to_string(::getpid()) + "_" + std::to_string(serial++) +
                 extension;
        std::ofstream(m_path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), long(bytes.size()));
    }
    ~TempFile() { std::remove(m_path.c_str()); }
    const std::string& path() const { return m_path; }

private:
    std::string m_path;
};

// Decoding from memory is the as-stored reference, since an encoded buffer is never turned.
cv::Mat decodeAsStored(const Bytes& bytes) {
    ImageBuffer buffer{bytes.data(), int32_t(bytes.size()), 0, 0, 1};
    return decodeImageBuffer(buffer);
}

// Size and type are compared first because cv::norm requires two arrays of the same size and type.
bool sameImage(const cv::Mat& a, const cv::Mat& b) {
    return a.size() == b.size() && a.type() == b.type() && cv::norm(a, b, cv::NORM_INF) == 0;
}

// The colour around a corner (away from the JPEG's blurred quadrant edges).
cv::Vec3b cornerColour(const cv::Mat& image, int corner) {
    // Bit 0 of `corner` picks the right side and bit 1 the bottom, 20 pixels in; corner 3 of a 400
    // by 300 image reads (380, 280).
    const int x = corner % 2 ? image.cols - 20 : 20, y = corner / 2 ? image.rows - 20 : 20;
    return image.at<cv::Vec3b>(y, x);
}

// A per-channel tolerance of 12 absorbs JPEG loss in the flat quadrants.
bool near(const cv::Vec3b& a, const cv::Vec3b& b) {
    for (int c = 0; c < 3; ++c)
        if (std::abs(int(a[c]) - int(b[c])) > 12) return false;
    return true;
}

enum Corner { TL = 0, TR = 1, BL = 2, BR = 3 };

struct OrientationCase {
    int orientation;
    // True for orientations 5 to 8, where width and height trade places; the two corners name
    // where the original top-left and top-right colours must end up.
    bool sidesSwap;
    Corner topLeftGoesTo, topRightGoesTo;
    cv::Mat (*expected)(const cv::Mat&);  // OpenCV's own flips and turns as the oracle
};

cv::Mat flipped(const cv::Mat& m, int code) {
    cv::Mat out;
    cv::flip(m, out, code);
    return out;
}
cv::Mat turned(const cv::Mat& m, cv::RotateFlags flag) {
    cv::Mat out;
    cv::rotate(m, out, flag);
    return out;
}
cv::Mat transposed(const cv::Mat& m) {
    cv::Mat out;
    cv::transpose(m, out);
    return out;
}

// For example orientation 6 is a clockwise quarter turn: top-left moves to top-right, top-right to
// bottom-right, and 400 by 300 becomes 300 by 400.
const OrientationCase kOrientations[] = {
    {1, false, TL, TR, [](const cv::Mat& m) { return m.clone(); }},
    {2, false, TR, TL, [](const cv::Mat& m) { return flipped(m, 1); }},
    {3, false, BR, BL, [](const cv::Mat& m) { return turned(m, cv::ROTATE_180); }},
    {4, false, BL, BR, [](const cv::Mat& m) { return flipped(m, 0); }},
    {5, true, TL, BL, [](const cv::Mat& m) { return transposed(m); }},
    {6, true, TR, BR, [](const cv::Mat& m) { return turned(m, cv::ROTATE_90_CLOCKWISE); }},
    {7, true, BR, TR, [](const cv::Mat& m) { return turned(transposed(m), cv::ROTATE_180); }},
    {8, true, BL, TL, [](const cv::Mat& m) { return turned(m, cv::ROTATE_90_COUNTERCLOCKWISE); }},
};

// Each case is checked against OpenCV's own turn of the same decoded pixels, so JPEG loss cancels
// out and a second turn would show as a mismatch.
TEST(ExifOrientation, FileReadByPathIsTurnedOnceInBothByteOrders) {
    const Bytes jpeg = encode(quadrantImage(), ".jpg");
    for (bool bigEndian : {false, true}) {
        for (const OrientationCase& c : kOrientations) {
            SCOPED_TRACE(std::string(bigEndian ? "MM" : "II") + " orientation " + std::to_string(c.orientation));
            const Bytes file = spliceAfterApp0(jpeg, app1Segment(orientationLayout(c.orientation, bigEndian)));
            EXPECT_EQ(exifOrientation(file.data(), file.size()), c.orientation);

            // Decoded from the buffer it keeps the stored 400 by 300 shape whatever the tag says.
            const cv::Mat stored = decodeAsStored(file);
            ASSERT_EQ(stored.size(), cv::Size(400, 300)) << "an encoded buffer must not be turned";

            const TempFile temp(file, ".jpg");
            const cv::Mat read = readImageFile(temp.path());
            ASSERT_FALSE(read.empty());
            EXPECT_EQ(read.type(), CV_8UC3);
            EXPECT_EQ(read.size(), c.sidesSwap ? cv::Size(300, 400) : cv::Size(400, 300));
            EXPECT_TRUE(near(cornerColour(read, c.topLeftGoesTo), kTopLeft));
            EXPECT_TRUE(near(cornerColour(read, c.topRightGoesTo), kTopRight));
            // Exact equality with one turn of the stored pixels is what shows the file was turned
            // once and not twice.
            EXPECT_TRUE(sameImage(read, c.expected(stored)));
        }
    }
}

TEST(ExifOrientation, ValuesOutsideOneToEightLeaveTheImageAsDecoded) {
    const Bytes jpeg = encode(quadrantImage(), ".jpg");
    // 0, 9 and 0xFFFF are all outside one to eight; the file read must match the undecorated
    // decode pixel for pixel.
    for (int value : {0, 9, 0xFFFF}) {
        const Bytes file = spliceAfterApp0(jpeg, app1Segment(orientationLayout(value, false)));
        const TempFile temp(file, ".jpg");
        EXPECT_TRUE(sameImage(readImageFile(temp.path()), decodeAsStored(file))) << value;
    }
}

TEST(ExifOrientation, TheLastMatchingEntryCounts) {
    ExifLayout layout = orientationLayout(3, true);
    // The added entry follows the one giving 3, so the reader must keep scanning after its first
    // match.
    layout.entries.push_back({0x0112, 3, 1, 6});
    const Bytes file = spliceAfterApp0(encode(quadrantImage(), ".jpg"), app1Segment(layout));
    EXPECT_EQ(exifOrientation(file.data(), file.size()), 6);
}

TEST(ExifOrientation, OddBlocksReadAlikeByTheToolAndEveryLibraryPath) {
    // One reader decides: the vela tool's photo loading, the library's file reading and its
    // path analysis see the same pixels, or all refuse the file.
    struct Case {
        const char* what;
        void (*spoil)(ExifLayout&);
        int orientation;  // applied; -1: the file is unreadable
    };
    // 0 means no turn applies; -1 means every reader must refuse the file. APP1 lengths 0 and 1
    // are shorter than the length field's own two bytes.
    const Case cases[] = {
        {"plain orientation 6", [](ExifLayout&) {}, 6},
        {"count 2", [](ExifLayout& l) { l.entries[1].count = 2; }, 0},
        {"duplicate entries, the last counts", [](ExifLayout& l) { l.entries.push_back({0x0112, 3, 1, 3}); }, 3},
        {"directory claiming 65535 entries", [](ExifLayout& l) { l.entryCountOverride = 0xFFFF; }, 0},
        {"APP1 length 0", [](ExifLayout& l) { l.lengthOverride = 0; }, -1},
        {"APP1 length 1", [](ExifLayout& l) { l.lengthOverride = 1; }, -1},
    };
    const Bytes jpeg = encode(quadrantImage(), ".jpg");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ExifLayout layout = orientationLayout(6, false);
        c.spoil(layout);
        const Bytes file = spliceAfterApp0(jpeg, app1Segment(layout));
        const TempFile temp(file, ".jpg");
        const DecodedImage library = readImage(temp.path());
        ImageAnalysisResult byPath{}, byPixels{};
        const int32_t pathStatus = VELA_RunImageAnalysis(temp.path().c_str(), &byPath, 1);
        // The pixels handed to callers who read files through the library (the Python package).
        OutputImage* handedOut = nullptr;
        const int32_t readStatus = VELA_ReadImageFile(temp.path().c_str(), &handedOut);
        // On an unreadable file all four readers refuse, nothing is handed out, and the thread's
        // last error names the path as a damaged JPEG.
        if (c.orientation < 0) {
            EXPECT_TRUE(library.image.empty());
            EXPECT_NE(library.problem.find("damaged JPEG"), std::string::npos) << library.problem;
            EXPECT_THROW(vela_tool::loadPhoto(temp.path()), vela_tool::InputError);
            EXPECT_EQ(pathStatus, VELA_ERROR);
            EXPECT_EQ(readStatus, VELA_ERROR);
            EXPECT_EQ(handedOut, nullptr);
            char message[512] = {};
            VELA_GetLastError(message, sizeof message);
            EXPECT_NE(std::string(message).find(temp.path() + ": damaged JPEG"), std::string::npos) << message;
            continue;
        }
        // Applying the expected orientation, 0 included, to the buffer decode gives what every
        // reader must return.
        const cv::Mat expected = applyOrientation(decodeAsStored(file), c.orientation);
        EXPECT_TRUE(sameImage(library.image, expected));
        ASSERT_EQ(readStatus, VELA_OK);
        const cv::Mat handedOutPixels(handedOut->height, handedOut->width, CV_8UC3, handedOut->data);
        EXPECT_EQ(handedOut->dataSize, int32_t(expected.total() * 3));
        EXPECT_TRUE(sameImage(handedOutPixels, expected));
        EXPECT_EQ(VELA_FreeImage(&handedOut), VELA_OK);
        const vela_tool::Photo photo = vela_tool::loadPhoto(temp.path());
        EXPECT_TRUE(sameImage(photo.pixels, expected));
        const ImageBuffer raw = vela_tool::rawBuffer(photo.pixels);
        // Analysing the tool's already-turned pixels must give the same status and record bytes as
        // analysing by path; both records start zeroed, so memcmp compares only what the analysis
        // wrote.
        EXPECT_EQ(VELA_RunImageAnalysisEx(&raw, &byPixels, 1), pathStatus);
        EXPECT_EQ(std::memcmp(&byPath, &byPixels, sizeof byPath), 0);
    }
}

// Every spoil is tried in both byte orders; each must give orientation 0, and a file the decoder
// still reads must come back exactly as stored.
TEST(ExifOrientation, MalformedBlocksGiveNoOrientation) {
    struct Case {
        const char* what;
        void (*spoil)(ExifLayout&);
    };
    const Case cases[] = {
        {"bad magic", [](ExifLayout& l) { l.magic = std::string("Exif\0\1", 6); }},
        {"mixed byte order", [](ExifLayout& l) { l.byteOrder = "IM"; }},
        {"unknown byte order", [](ExifLayout& l) { l.byteOrder = "XX"; }},
        {"not 42", [](ExifLayout& l) { l.answer = 43; }},
        {"directory past the end", [](ExifLayout& l) { l.directoryOffset = 0xFFFFFF00u; }},
        {"entries past the end", [](ExifLayout& l) { l.entryCountOverride = 0xFFFF; }},
        {"type LONG", [](ExifLayout& l) { l.entries[1].type = 4; }},
        {"count 2", [](ExifLayout& l) { l.entries[1].count = 2; }},
        {"other tag", [](ExifLayout& l) { l.entries[1].tag = 0x0113; }},
        {"APP1 length past the end", [](ExifLayout& l) { l.lengthOverride = 0xFFFF; }},
    };
    const Bytes jpeg = encode(quadrantImage(), ".jpg");
    for (const Case& c : cases) {
        for (bool bigEndian : {false, true}) {
            SCOPED_TRACE(std::string(c.what) + (bigEndian ? " MM" : " II"));
            ExifLayout layout = orientationLayout(6, bigEndian);
            c.spoil(layout);
            const Bytes file = spliceAfterApp0(jpeg, app1Segment(layout));
            EXPECT_EQ(exifOrientation(file.data(), file.size()), 0);
            const cv::Mat stored = decodeAsStored(file);
            if (stored.empty()) continue;  // the decoder, too, refused the spoilt segment
            const TempFile temp(file, ".jpg");
            EXPECT_TRUE(sameImage(readImageFile(temp.path()), stored));
        }
    }
}

TEST(ExifOrientation, EveryTruncationBeforeTheBlockEndsGivesNoOrientation) {
    for (bool bigEndian : {false, true}) {
        const Bytes segment = app1Segment(orientationLayout(8, bigEndian));
        // SOI then an APP0 whose length 4 covers only its two length bytes and 'J', 'F', so the
        // APP1 starts right after it.
        Bytes file = {0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x04, 'J', 'F'};  // SOI and a short APP0
        const size_t blockEnd = file.size() + segment.size();
        file.insert(file.end(), segment.begin(), segment.end());
        for (size_t cut = 0; cut < blockEnd; ++cut) {
            // Each prefix gets its own exactly sized allocation, so a read past `cut` leaves the
            // allocation instead of landing in the rest of the file.
            const Bytes prefix(file.begin(), file.begin() + long(cut));  // exactly `cut` bytes on the heap
            ASSERT_EQ(exifOrientation(prefix.data(), prefix.size()), 0) << "cut at " << cut;
        }
        EXPECT_EQ(exifOrientation(file.data(), file.size()), 8);
    }
}

TEST(ExifOrientation, SegmentScanStopsAtBrokenStructure) {
    const Bytes segment = app1Segment(orientationLayout(6, false));
    auto withBefore = [&](const Bytes& before) {
        Bytes file = before;
        file.insert(file.end(), segment.begin(), segment.end());
        return file;
    };
    // The size passed is exactly the file length: two SOI bytes plus the segment.
    EXPECT_EQ(exifOrientation(withBefore({0xFF, 0xD8}).data(), segment.size() + 2), 6);
    // not a JPEG start
    Bytes noSoi = withBefore({0xFF, 0xD9});
    EXPECT_EQ(exifOrientation(noSoi.data(), noSoi.size()), 0);
    // a byte other than FF where a segment should start
    Bytes garbage = withBefore({0xFF, 0xD8, 0x00});
    EXPECT_EQ(exifOrientation(garbage.data(), garbage.size()), 0);
    // a segment whose length jumps past the end of the file
    Bytes longApp0 = withBefore({0xFF, 0xD8, 0xFF, 0xE0, 0xFF, 0xF0});
    EXPECT_EQ(exifOrientation(longApp0.data(), longApp0.size()), 0);
    // a segment whose length jumps over the APP1 block
    Bytes skipping = withBefore({0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x06});
    EXPECT_EQ(exifOrientation(skipping.data(), skipping.size()), 0);
    // A null pointer with a nonzero size gives no orientation.
    EXPECT_EQ(exifOrientation(nullptr, 100), 0);
}

TEST(ExifOrientation, PngIsUsedAsDecoded) {
    const cv::Mat image = quadrantImage();
    const Bytes png = encode(image, ".png");
    // A PNG has no SOI, so the scan finds nothing, and the lossless decode equals the original
    // exactly.
    EXPECT_EQ(exifOrientation(png.data(), png.size()), 0);
    const TempFile temp(png, ".png");
    EXPECT_TRUE(sameImage(readImageFile(temp.path()), image));
}

TEST(ExifOrientation, UnreadableFileGivesEmptyImage) {
    // A missing file and bytes that are no image both come back as an empty Mat.
    EXPECT_TRUE(readImageFile(testing::TempDir() + "vela_no_such_file.jpg").empty());
    const TempFile notAnImage(Bytes{'n', 'o', 'p', 'e'}, ".jpg");
    EXPECT_TRUE(readImageFile(notAnImage.path()).empty());
}

}  // namespace
}  // namespace vela
