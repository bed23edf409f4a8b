// The header reader: the declared size of every format OpenCV writes here, damaged and cut-short
// JPEG and PNG files refused before decoding, and sizes above the pixel limit refused from a
// header alone.
#include "core/image_header.h"

#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

#include "core/image_input.h"

using namespace vela;

namespace {

std::vector<unsigned char> encode(const std::string& extension, const cv::Mat& image,
                                  const std::vector<int>& params = {}) {
    std::vector<unsigned char> bytes;
    EXPECT_TRUE(cv::imencode(extension, image, bytes, params)) << extension;
    return bytes;
}

// A textured colour image, so every format has real image data to cut.
cv::Mat texture(int width, int height) {
    cv::Mat image(height, width, CV_8UC3);
    cv::randu(image, 0, 255);
    return image;
}

ImageHeader headerOf(const std::vector<unsigned char>& bytes) { return readImageHeader(bytes.data(), bytes.size()); }

void putBE(std::vector<unsigned char>& out, size_t at, uint32_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) out[at + size_t(i)] = static_cast<unsigned char>(value >> (8 * (bytes - 1 - i)));
}
void putLE(std::vector<unsigned char>& out, size_t at, uint32_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) out[at + size_t(i)] = static_cast<unsigned char>(value >> (8 * i));
}

}  // namespace

TEST(ImageHeader, ReadsTheDeclaredSizeOfEveryFormatWrittenHere) {
    const cv::Mat image = texture(37, 23);
    struct Case {
        const char* extension;
        const char* format;
        std::vector<int> params;
    } cases[] = {
        {".jpg", "JPEG", {}},
        {".jpg", "JPEG", {cv::IMWRITE_JPEG_PROGRESSIVE, 1}},
        {".png", "PNG", {}},
        {".bmp", "BMP", {}},
        {".tiff", "TIFF", {}},
        {".webp", "WebP", {cv::IMWRITE_WEBP_QUALITY, 80}},
        {".webp", "WebP", {cv::IMWRITE_WEBP_QUALITY, 101}},  // lossless
        {".ppm", "PNM", {}},
        {".pgm", "PNM", {}},
        {".pam", "PNM", {}},
        {".pfm", "PFM", {}},
        {".ras", "Sun raster", {}},
        {".hdr", "Radiance HDR", {}},
        {".jp2", "JPEG 2000", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.extension) + (c.params.empty() ? "" : " with options"));
        cv::Mat pixels = image;
        if (std::strcmp(c.extension, ".pfm") == 0 || std::strcmp(c.extension, ".hdr") == 0)
            image.convertTo(pixels, CV_32FC3, 1 / 255.0);
        std::vector<unsigned char> bytes;
        try {
            if (!cv::imencode(c.extension, pixels, bytes, c.params)) continue;  // codec not in this OpenCV
        } catch (const cv::Exception&) {
            continue;
        }
        const ImageHeader header = headerOf(bytes);
        ASSERT_NE(header.format, nullptr);
        EXPECT_STREQ(header.format, c.format);
        EXPECT_EQ(header.width, 37);
        EXPECT_EQ(header.height, 23);
        EXPECT_EQ(header.problem, "");
        EXPECT_FALSE(decodeImageBytes(bytes.data(), bytes.size()).image.empty());
    }
    EXPECT_EQ(headerOf({'h', 'e', 'l', 'l', 'o'}).format, nullptr);
    EXPECT_EQ(headerOf({}).format, nullptr);
}

TEST(ImageHeader, CutShortOrDamagedJpegAndPngAreRefusedBeforeDecoding) {
    const cv::Mat image = texture(64, 48);
    const std::vector<unsigned char> files[] = {
        encode(".jpg", image),
        encode(".jpg", image, {cv::IMWRITE_JPEG_PROGRESSIVE, 1}),
        encode(".png", image),
    };
    for (const std::vector<unsigned char>& file : files) {
        ASSERT_EQ(headerOf(file).problem, "");
        const bool jpeg = file[0] == 0xFF;
        // Cut at the header, a third, two thirds, and just before the end marker or chunk.
        for (size_t keep : {size_t(20), file.size() / 3, file.size() * 2 / 3, file.size() - (jpeg ? 2 : 12)}) {
            SCOPED_TRACE((jpeg ? "JPEG kept " : "PNG kept ") + std::to_string(keep) + " of " +
                         std::to_string(file.size()));
            const DecodedImage decoded = decodeImageBytes(file.data(), keep);
            EXPECT_TRUE(decoded.image.empty());
            EXPECT_NE(decoded.problem.find(jpeg ? "truncated JPEG" : "PNG"), std::string::npos) << decoded.problem;
        }
    }
    // One flipped bit inside the PNG's image data fails the chunk checksum.
    std::vector<unsigned char> png = encode(".png", image);
    png[png.size() / 2] ^= 0x10;
    EXPECT_NE(headerOf(png).problem.find("fails its checksum"), std::string::npos) << headerOf(png).problem;
    // Bytes after a JPEG's end marker are allowed (some cameras append data).
    std::vector<unsigned char> padded = encode(".jpg", image);
    padded.insert(padded.end(), 100, 0);
    EXPECT_EQ(headerOf(padded).problem, "");
}

TEST(ImageHeader, SizesAboveTheLimitAreRefusedFromTheHeaderAlone) {
    // Each file is a real small image with its declared size rewritten and its data cut away
    // after the header; only the header is read.
    const cv::Mat image = texture(16, 16);
    struct Case {
        const char* what;
        std::vector<unsigned char> bytes;
        size_t keep;
        void (*declare)(std::vector<unsigned char>&, uint32_t width, uint32_t height);
    } cases[] = {
        {"PNG", encode(".png", image), 33,
         [](std::vector<unsigned char>& b, uint32_t w, uint32_t h) { putBE(b, 16, w, 4), putBE(b, 20, h, 4); }},
        {"BMP", encode(".bmp", image), 54,
         [](std::vector<unsigned char>& b, uint32_t w, uint32_t h) { putLE(b, 18, w, 4), putLE(b, 22, h, 4); }},
        {"Sun raster", encode(".ras", image), 32,
         [](std::vector<unsigned char>& b, uint32_t w, uint32_t h) { putBE(b, 4, w, 4), putBE(b, 8, h, 4); }},
    };
    for (Case& c : cases) {
        SCOPED_TRACE(c.what);
        c.bytes.resize(c.keep);
        struct Size {
            uint32_t width, height;
            bool refused;
        };
        for (const Size s : {Size{30000, 30000, true}, Size{20001, 10, true}, Size{10, 20001, true},
                             Size{10001, 10000, true}, Size{10000, 10000, false}, Size{20000, 5000, false}}) {
            c.declare(c.bytes, s.width, s.height);
            const ImageHeader header = headerOf(c.bytes);
            if (s.refused) {
                EXPECT_EQ(header.width, s.width);
                EXPECT_EQ(header.height, s.height);
            }
            EXPECT_EQ(header.aboveLimit, s.refused) << s.width << " x " << s.height << ": " << header.problem;
        }
    }
    // A JPEG whose frame header declares 30000 x 30000 is refused whatever follows.
    std::vector<unsigned char> jpeg = encode(".jpg", image);
    for (size_t i = 2; i + 9 < jpeg.size(); ++i)
        if (jpeg[i] == 0xFF && jpeg[i + 1] == 0xC0) {
            putBE(jpeg, i + 5, 30000, 2), putBE(jpeg, i + 7, 30000, 2);
            jpeg.resize(i + 12);
            break;
        }
    const ImageHeader header = headerOf(jpeg);
    EXPECT_TRUE(header.aboveLimit);
    EXPECT_EQ(header.problem, "image too large: 30000 x 30000 pixels (the limit is 100 megapixels and 20000 pixels a side)");
}
