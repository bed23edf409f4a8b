// Bad input at the C interface: each case is answered with its documented status, writes no
// output on failure, and leaves nothing allocated (the sanitizer build checks for leaks and
// out-of-bounds reads). Decodable odd formats (grey, 16-bit, alpha, 1 x 1) must give exactly
// the answer the same pixels give as a raw buffer.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "api/output_images.h"
#include "support/scenes.h"
#include "support/test_support.h"
#include "vela/vela.h"

using vela_test::panelScene;

namespace {

// A failure is reported through EXPECT_TRUE, but the bytes, possibly empty, are returned anyway so
// the calling test goes on.
std::vector<unsigned char> encode(const std::string& extension, const cv::Mat& image) {
    std::vector<unsigned char> bytes;
    EXPECT_TRUE(cv::imencode(extension, image, bytes));
    return bytes;
}

// Bitwise CRC-32 of the kind PNG chunks carry: start from all ones, fold in each byte low bit
// first with the reflected polynomial 0xEDB88320, and invert at the end. The mask 0u - (crc & 1u)
// is all ones when the low bit is set and zero otherwise, so the polynomial is XORed in only then,
// without a branch.
uint32_t crc32(const unsigned char* bytes, size_t size) {
    uint32_t crc = 0xFFFFFFFFu;
    for (size_t i = 0; i < size; ++i) {
        crc ^= bytes[i];
        for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

// Most significant byte first, shifting by 24, 16, 8 and 0; PNG lengths and checksums and the
// template fields further down all use this order.
void putBigEndian(std::vector<unsigned char>& out, uint32_t value) {
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<unsigned char>(value >> shift));
}

void putChunk(std::vector<unsigned char>& png, const char* type, const std::vector<unsigned char>& payload) {
    // The length counts only the payload, while the checksum covers the four type bytes and the
    // payload but not the length, as PNG chunks require.
    putBigEndian(png, uint32_t(payload.size()));
    std::vector<unsigned char> typed(type, type + 4);
    typed.insert(typed.end(), payload.begin(), payload.end());
    png.insert(png.end(), typed.begin(), typed.end());
    putBigEndian(png, crc32(typed.data(), typed.size()));
}

// A well-formed PNG header (valid checksums) that declares width x height 8-bit RGB pixels,
// followed by a few bytes of compressed data and the end chunk.
std::vector<unsigned char> pngDeclaring(uint32_t width, uint32_t height) {
    // The eight-byte PNG signature.
    std::vector<unsigned char> png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    std::vector<unsigned char> header;
    putBigEndian(header, width);
    putBigEndian(header, height);
    // Bit depth, colour type, compression, filter and interlace method, the five one-byte fields
    // that close a PNG header.
    header.insert(header.end(), {8, 2, 0, 0, 0});
    putChunk(png, "IHDR", header);
    // Six bytes of data are far less than any size declared in these tests needs, so a decoder
    // that trusts the header fails only after sizing the image. The whole file is 63 bytes: 8 of
    // signature, 25 of header chunk, 18 of data chunk and 12 of end chunk.
    putChunk(png, "IDAT", {0x78, 0x9C, 0x63, 0x60, 0x00, 0x00});
    putChunk(png, "IEND", {});
    return png;
}

// Every export that takes an ImageBuffer: its status and what it wrote. The analysis runs
// twice, searching for the face and with given eyes; the crop uses the given eyes.
struct Answers {
    // Every output starts at a marker value (99 for statuses, 77 for the steps, -7 for the frame,
    // -5 for the count), so a test can see whether a call wrote to it.
    int32_t balance = 99;
    int32_t steps[2] = {77, 77};
    int32_t panel = 99;
    PanelFrame frame{-7, -7, -7, -7};
    int32_t searched = 99, given = 99;
    // These stay false until answer compares the record bytewise after each analysis pass.
    bool searchedRecordKept = false, givenRecordKept = false;
    int32_t cropped = 99;
    CroppedImage* crop = reinterpret_cast<CroppedImage*>(&crop);  // a value no export hands out
    int32_t located = 99, faceCount = -5;
    // faces also points at its own field, an address no allocation returns, so
    // expectRefusedEverywhere can see that it was left untouched.
    int32_t* faces = reinterpret_cast<int32_t*>(&faces);
};

ImageAnalysisResult givenEyes() {
    ImageAnalysisResult record;
    // Filling every byte with 0x5C before setting the points lets a later memcmp catch a write to
    // any field, named or not, padding included.
    std::memset(&record, 0x5C, sizeof record);
    record.eyeAX = 30, record.eyeAY = 20, record.eyeBX = 10, record.eyeBY = 21, record.mouthX = 20, record.mouthY = 40;
    return record;
}

Answers answer(const ImageBuffer& buffer) {
    Answers a;
    a.balance = VELA_EvalWhiteBalanceCompensation(&buffer, a.steps);
    a.panel = VELA_FindPanelFrame(&buffer, &a.frame);
    // Each pass starts from a fresh givenEyes record, so the bytewise compare shows whether that
    // one call wrote to it.
    for (int options : {1, 0}) {
        const ImageAnalysisResult before = givenEyes();
        ImageAnalysisResult record = before;
        const int32_t status = VELA_RunImageAnalysisEx(&buffer, &record, options);
        const bool kept = std::memcmp(&record, &before, sizeof record) == 0;
        (options ? a.searched : a.given) = status;
        (options ? a.searchedRecordKept : a.givenRecordKept) = kept;
    }
    a.cropped = VELA_CropPicture(&buffer, givenEyes(), &a.crop);
    // Successful outputs are released at once so the sanitizer build sees no leak. A successful
    // release also sets a.crop to null, so the crop pointer check in expectUnreadable means
    // something only after a refusal.
    if (a.cropped == VELA_OK) {
        EXPECT_EQ(VELA_FreeCroppedImage(&a.crop), VELA_OK);
    }
    a.located = VELA_LocateFaces(&buffer, &a.faces, &a.faceCount);
    // Face location can succeed with a null list when it finds no face, so the release runs only
    // for a non-null list.
    if (a.located == VELA_OK && a.faces) {
        EXPECT_EQ(VELA_SvDestroyRectangles(&a.faces), VELA_OK);
    }
    return a;
}

// Shared by both kinds of refusal: white balance and the panel search fail and leave their
// markers.
void expectRefused(const Answers& a) {
    EXPECT_EQ(a.balance, VELA_ERROR);
    EXPECT_EQ(a.steps[0], 77);
    EXPECT_EQ(a.steps[1], 77);
    EXPECT_EQ(a.panel, VELA_ERROR);
    EXPECT_EQ(a.frame.left, -7);
    EXPECT_EQ(a.frame.bottom, -7);
}

// An image that cannot be read: every export refuses it and writes nothing; face location
// answers "no face".
void expectUnreadable(const Answers& a) {
    expectRefused(a);
    EXPECT_EQ(a.searched, VELA_ERROR);
    EXPECT_EQ(a.given, VELA_ERROR);
    EXPECT_TRUE(a.searchedRecordKept && a.givenRecordKept);
    EXPECT_EQ(a.cropped, VELA_ERROR);
    EXPECT_EQ(a.crop, reinterpret_cast<const CroppedImage*>(&a.crop));
    // Face location is the one export that still succeeds on an unreadable image, with a count of
    // 0 and a null list.
    EXPECT_EQ(a.located, VELA_OK);
    EXPECT_EQ(a.faceCount, 0);
    EXPECT_EQ(a.faces, nullptr);
}

// A buffer refused for its fields or the pixel limit: every export answers -1 and writes nothing,
// face location included.
void expectRefusedEverywhere(const Answers& a) {
    expectRefused(a);
    EXPECT_EQ(a.searched, VELA_ERROR);
    EXPECT_EQ(a.given, VELA_ERROR);
    EXPECT_TRUE(a.searchedRecordKept && a.givenRecordKept);
    EXPECT_EQ(a.cropped, VELA_ERROR);
    EXPECT_EQ(a.crop, reinterpret_cast<const CroppedImage*>(&a.crop));
    // Unlike expectUnreadable, here face location fails too and leaves both the count and the
    // pointer at their markers.
    EXPECT_EQ(a.located, VELA_ERROR);
    EXPECT_EQ(a.faceCount, -5);
    EXPECT_EQ(static_cast<const void*>(a.faces), static_cast<const void*>(&a.faces));
}

// Compares statuses and written values only. Crop and face pointers are left out because answer
// has already released any successful output.
void expectSame(const Answers& a, const Answers& b) {
    EXPECT_EQ(a.balance, b.balance);
    EXPECT_EQ(a.steps[0], b.steps[0]);
    EXPECT_EQ(a.steps[1], b.steps[1]);
    EXPECT_EQ(a.panel, b.panel);
    EXPECT_EQ(a.frame.left, b.frame.left);
    EXPECT_EQ(a.frame.top, b.frame.top);
    EXPECT_EQ(a.frame.right, b.frame.right);
    EXPECT_EQ(a.frame.bottom, b.frame.bottom);
    EXPECT_EQ(a.searched, b.searched);
    EXPECT_EQ(a.given, b.given);
    EXPECT_EQ(a.searchedRecordKept, b.searchedRecordKept);
    EXPECT_EQ(a.givenRecordKept, b.givenRecordKept);
    EXPECT_EQ(a.cropped, b.cropped);
    EXPECT_EQ(a.located, b.located);
    EXPECT_EQ(a.faceCount, b.faceCount);
}

// The final 1 marks the bytes as an encoded file, with width and height 0 left for the decoder;
// raw buffers pass 0 there with real dimensions. The returned buffer only points into bytes, so
// the vector must outlive it.
ImageBuffer encoded(const std::vector<unsigned char>& bytes) {
    return ImageBuffer{bytes.data(), int32_t(bytes.size()), 0, 0, 1};
}


}  // namespace

TEST(BadInput, UndecodableOrEmptyImagesAreRefusedWithoutWritingOutputs) {
    const std::vector<unsigned char> jpeg = encode(".jpg", panelScene(64, 48));
    const std::vector<unsigned char> png = encode(".png", panelScene(64, 48));
    std::vector<unsigned char> corruptJpeg = jpeg;
    // Every seventh byte from index 2 on is flipped, leaving the first two bytes as encoded.
    for (size_t i = 2; i < corruptJpeg.size(); i += 7) corruptJpeg[i] ^= 0x5A;  // markers and data garbled
    // Twenty bytes keep the start of the file and end long before the image data.
    const std::vector<unsigned char> truncatedJpeg(jpeg.begin(), jpeg.begin() + 20);
    const std::vector<unsigned char> truncatedPng(png.begin(), png.begin() + png.size() / 3);
    const std::vector<unsigned char> hugePng = pngDeclaring(100000, 100000);  // 10^10 pixels
    const std::vector<unsigned char> widePng = pngDeclaring(2000000, 1);      // wider than decoders allow
    // Five letters that match no image format.
    const std::vector<unsigned char> notAnImage = {'h', 'e', 'l', 'l', 'o'};
    const unsigned char pixel[3] = {10, 20, 30};

    struct Case {
        const char* what;
        ImageBuffer buffer;
    };
    // Refused from the buffer's fields or the declared size, before decoding.
    const Case refused[] = {
        {"null data, encoded", ImageBuffer{nullptr, 100, 0, 0, 1}},
        {"null data, raw", ImageBuffer{nullptr, 3, 1, 1, 0}},
        {"encoded, dataSize 0", ImageBuffer{jpeg.data(), 0, 0, 0, 1}},
        {"encoded, negative dataSize", ImageBuffer{jpeg.data(), -5, 0, 0, 1}},
        {"raw, width 0", ImageBuffer{pixel, 3, 0, 1, 0}},
        {"raw, height 0", ImageBuffer{pixel, 3, 1, 0, 0}},
        {"raw, negative width", ImageBuffer{pixel, 3, -1, 1, 0}},
        {"raw, negative height", ImageBuffer{pixel, 3, 1, -3, 0}},
        {"PNG declaring 100000 x 100000", encoded(hugePng)},
        {"PNG declaring 2000000 x 1", encoded(widePng)},
    };
    // These fail on the buffer fields alone or on the size the header declares, so even face
    // location answers -1 and writes nothing.
    for (const Case& c : refused) {
        SCOPED_TRACE(c.what);
        expectRefusedEverywhere(answer(c.buffer));
    }
    // Read but not decodable whole: unreadable, and no face for face location.
    const Case undecodable[] = {
        {"not an image", encoded(notAnImage)},
        {"corrupt JPEG", encoded(corruptJpeg)},
        {"truncated JPEG", encoded(truncatedJpeg)},
        {"truncated PNG", encoded(truncatedPng)},
    };
    // These pass the field and size checks and then fail in the decoder.
    for (const Case& c : undecodable) {
        SCOPED_TRACE(c.what);
        expectUnreadable(answer(c.buffer));
    }
}

TEST(BadInput, LargeDeclaredImageWithoutItsDataIsRefused) {
    // 16384 x 16384 is within OpenCV's limits but above ours (268 megapixels): refused from
    // the header. 9000 x 9000 is within both: the decoder sizes the image and then finds the
    // data missing; the call must fail cleanly, not crash or keep the memory.
    expectRefusedEverywhere(answer(encoded(pngDeclaring(16384, 16384))));
    expectUnreadable(answer(encoded(pngDeclaring(9000, 9000))));
}

namespace {

// Every export that takes an ImageBuffer, with its outputs; a success is released at once.
struct ImageExport {
    const char* name;
    // Captureless lambdas convert to this plain function pointer. Each wrapper keeps its outputs
    // local, releases anything handed out and gives back only the status.
    int32_t (*call)(const ImageBuffer&);
};

const ImageExport kImageExports[] = {
    {"VELA_RunImageAnalysisEx",
     [](const ImageBuffer& b) {
         ImageAnalysisResult record{};
         return VELA_RunImageAnalysisEx(&b, &record, 1);
     }},
    {"VELA_LocateFaces",
     [](const ImageBuffer& b) {
         int32_t* faces = nullptr;
         int32_t count = 0;
         const int32_t status = VELA_LocateFaces(&b, &faces, &count);
         // Released only when handed out, since a refusal or an empty answer leaves the list null.
         if (faces) VELA_SvDestroyRectangles(&faces);
         return status;
     }},
    {"VELA_EvalWhiteBalanceCompensation",
     [](const ImageBuffer& b) {
         int32_t steps[2];
         return VELA_EvalWhiteBalanceCompensation(&b, steps);
     }},
    {"VELA_FindPanelFrame",
     [](const ImageBuffer& b) {
         PanelFrame frame;
         return VELA_FindPanelFrame(&b, &frame);
     }},
    {"VELA_CropPicture",
     [](const ImageBuffer& b) {
         CroppedImage* crop = nullptr;
         const int32_t status = VELA_CropPicture(&b, givenEyes(), &crop);
         if (crop) VELA_FreeCroppedImage(&crop);
         return status;
     }},
    {"VELA_ExtractTemplateEx",
     [](const ImageBuffer& b) {
         // 521 bytes, the size of a type-8 template with 128 values.
         unsigned char bytes[521];
         int32_t size = 521;
         TemplateBuffer buffer{bytes, &size};
         OutputImage* face = nullptr;
         const int32_t status = VELA_ExtractTemplateEx(&b, &buffer, &face);
         // Any face image handed out is released so the wrapper leaves nothing allocated.
         if (face) VELA_FreeImage(&face);
         return status;
     }},
    {"VELA_GetSerializationBuffsizeEx",
     [](const ImageBuffer& b) {
         int32_t size = 0;
         // No template bytes go in, only the size field.
         TemplateBuffer buffer{nullptr, &size};
         return VELA_GetSerializationBuffsizeEx(&b, &buffer);
     }},
};

}  // namespace

TEST(BadInput, CallerBuffersAreCheckedBeforeAnyByteIsRead) {
    // The bytes end where an unreadable page begins: a read past them faults.
    constexpr int kW = 800, kH = 800;
    // 800 x 800 x 3 is 1,920,000 bytes, the exact raw size. oversized really holds 4096 bytes
    // more, and hundred holds only 100.
    vela_test::GuardedBytes hundred(100), whole(kW * kH * 3), oversized(kW * kH * 3 + 4096);
    const std::vector<unsigned char> png = encode(".png", panelScene(64, 48));
    vela_test::GuardedBytes pngBytes(png.size());
    std::memcpy(pngBytes.data(), png.data(), png.size());
    // The PNG is copied into guarded memory so that a decoder reading past its end faults too.
    const int32_t pngSize = int32_t(png.size());

    // In the 65536 x 65536 case the true size, 12,884,901,888 bytes, is past INT32_MAX, while
    // 65536 x 65536 in 32-bit arithmetic wraps to 0. The case passes only if the size check does
    // not wrap, as the buffer holds just 100 bytes. The pixel-limit case claims INT32_MAX bytes
    // against those same 100.
    struct Case {
        const char* what;
        ImageBuffer buffer;
        bool refused;
    } cases[] = {
        {"raw, short dataSize", ImageBuffer{hundred.data(), 100, kW, kH, 0}, true},
        {"raw, dataSize one byte short", ImageBuffer{whole.data(), kW * kH * 3 - 1, kW, kH, 0}, true},
        {"raw, dataSize 0", ImageBuffer{whole.data(), 0, kW, kH, 0}, true},
        {"raw, negative dataSize", ImageBuffer{whole.data(), -kW * kH * 3, kW, kH, 0}, true},
        {"raw, width x height x 3 beyond int32", ImageBuffer{hundred.data(), INT32_MAX, 65536, 65536, 0}, true},
        {"raw, above the pixel limit", ImageBuffer{hundred.data(), INT32_MAX, 20001, 1, 0}, true},
        {"encoded, dataSize 0", ImageBuffer{pngBytes.data(), 0, 0, 0, 1}, true},
        {"encoded, negative dataSize", ImageBuffer{pngBytes.data(), -pngSize, 0, 0, 1}, true},
        // Accepted: read up to the last byte and not one further.
        {"raw, exact dataSize", ImageBuffer{whole.data(), kW * kH * 3, kW, kH, 0}, false},
        {"raw, dataSize above width x height x 3", ImageBuffer{oversized.data(), kW * kH * 3 + 4096, kW, kH, 0}, false},
        {"encoded, exact dataSize", ImageBuffer{pngBytes.data(), pngSize, 0, 0, 1}, false},
    };
    // Every case goes through all seven exports.
    for (const Case& c : cases)
        for (const ImageExport& e : kImageExports) {
            SCOPED_TRACE(std::string(c.what) + ", " + e.name);
            const int32_t status = e.call(c.buffer);
            if (c.refused) {
                EXPECT_EQ(status, VELA_ERROR);
            } else {
                // An accepted buffer may still fail on its content or have no face; what this test
                // watches for is a read past the last byte, which would fault.
                EXPECT_TRUE(status == VELA_OK || status == VELA_ERROR || status == VELA_NO_FACE) << status;
            }
        }
}

TEST(BadInput, DecompressionBombIsRefusedFromItsHeaderEverywhere) {
    // A valid PNG header declaring 30000 x 30000 (2.7 GB of pixels) and nothing else: refused
    // before decoding by every export and by the path functions.
    const std::vector<unsigned char> bomb = pngDeclaring(30000, 30000);
    for (const ImageExport& e : kImageExports) {
        SCOPED_TRACE(e.name);
        EXPECT_EQ(e.call(encoded(bomb)), VELA_ERROR);
    }
    // The path functions read the same bytes back from a temporary file.
    const std::string path = testing::TempDir() + "vela_bomb.png";
    {
        std::FILE* file = std::fopen(path.c_str(), "wb");
        // If the file cannot be opened, the ASSERT ends the test before anything is written.
        ASSERT_NE(file, nullptr);
        std::fwrite(bomb.data(), 1, bomb.size(), file);
        std::fclose(file);
    }
    ImageAnalysisResult record{};
    EXPECT_EQ(VELA_RunImageAnalysis(path.c_str(), &record, 1), VELA_ERROR);
    int32_t size = 0;
    TemplateBuffer buffer{nullptr, &size};
    EXPECT_EQ(VELA_GetSerializationBuffsize(path.c_str(), &buffer), VELA_ERROR);
    OutputImage* pixels = nullptr;
    EXPECT_EQ(VELA_ReadImageFile(path.c_str(), &pixels), VELA_ERROR);
    // The refused read leaves the out-pointer null.
    EXPECT_EQ(pixels, nullptr);
    // Deletes the temporary file so repeated runs start clean.
    std::remove(path.c_str());
}

TEST(BadInput, OddButValidFormatsGiveTheAnswerOfTheirPixels) {
    const cv::Mat colour = panelScene(90, 120);
    cv::Mat grey, sixteen, alpha;
    cv::cvtColor(colour, grey, cv::COLOR_BGR2GRAY);
    // Multiplying by 257 maps 255 onto 65535, spreading the 8-bit range over the whole 16-bit
    // range.
    colour.convertTo(sixteen, CV_16UC3, 257.0);
    cv::cvtColor(colour, alpha, cv::COLOR_BGR2BGRA);
    struct Case {
        const char* what;
        std::vector<unsigned char> bytes;
    } cases[] = {
        {"grey PNG", encode(".png", grey)},
        {"grey JPEG", encode(".jpg", grey)},
        {"16-bit PNG", encode(".png", sixteen)},
        {"PNG with alpha", encode(".png", alpha)},
        {"1 x 1 PNG", encode(".png", colour(cv::Rect(40, 60, 1, 1)))},
        {"1 x 2 PNG", encode(".png", colour(cv::Rect(40, 60, 1, 2)))},
        {"3 x 1 BMP", encode(".bmp", colour(cv::Rect(40, 60, 3, 1)))},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The decoder's own colour image is the oracle: the exports answer as for those pixels.
        const cv::Mat pixels = cv::imdecode(c.bytes, cv::IMREAD_COLOR | cv::IMREAD_IGNORE_ORIENTATION);
        ASSERT_EQ(pixels.type(), CV_8UC3);
        const Answers viaFile = answer(encoded(c.bytes));
        // The raw size is the pixel count times 3, exactly what a raw buffer of these dimensions
        // must declare.
        const Answers viaRaw = answer(ImageBuffer{pixels.data, int32_t(pixels.total() * 3), pixels.cols, pixels.rows, 0});
        expectSame(viaFile, viaRaw);
        // No face in these pictures; given eyes are analysed and cut out whatever the size.
        EXPECT_EQ(viaFile.searched, VELA_NO_FACE);
        EXPECT_TRUE(viaFile.searchedRecordKept);
        EXPECT_EQ(viaFile.given, VELA_OK);
        EXPECT_EQ(viaFile.cropped, VELA_OK);
        EXPECT_EQ(viaFile.located, VELA_OK);
        EXPECT_EQ(viaFile.faceCount, 0);
        // The 1 x 1 and 1 x 2 crops take the first branch. The 3 x 1 BMP has 3 pixels and falls
        // into neither, so only expectSame covers its balance and panel answers. The whole scene,
        // far above 100 pixels, must succeed at both.
        if (pixels.cols < 3) {
            expectRefused(viaFile);  // no middle band, no panel
        } else if (pixels.total() > 100) {
            EXPECT_EQ(viaFile.balance, VELA_OK);
            EXPECT_EQ(viaFile.panel, VELA_OK);
        }
    }
}

TEST(BadInput, NullOutPointersAndArgumentsAreRefused) {
    const cv::Mat image = panelScene(80, 60);
    const ImageBuffer buffer{image.data, int32_t(image.total() * 3), image.cols, image.rows, 0};
    int32_t steps[2];
    PanelFrame frame;
    // Each null argument is refused; record is checked bytewise once all the face calls have run.
    EXPECT_EQ(VELA_EvalWhiteBalanceCompensation(&buffer, nullptr), VELA_ERROR);
    EXPECT_EQ(VELA_EvalWhiteBalanceCompensation(nullptr, steps), VELA_ERROR);
    EXPECT_EQ(VELA_FindPanelFrame(&buffer, nullptr), VELA_ERROR);
    EXPECT_EQ(VELA_FindPanelFrame(nullptr, &frame), VELA_ERROR);

    // The face exports: a null image, record or out-pointer is refused before anything runs.
    ImageAnalysisResult record = givenEyes();
    EXPECT_EQ(VELA_RunImageAnalysisEx(nullptr, &record, 0), VELA_ERROR);
    EXPECT_EQ(VELA_RunImageAnalysisEx(&buffer, nullptr, 0), VELA_ERROR);
    EXPECT_EQ(VELA_RunImageAnalysis(nullptr, &record, 0), VELA_ERROR);
    EXPECT_EQ(VELA_RunImageAnalysis("/nonexistent/vela.png", nullptr, 0), VELA_ERROR);
    OutputImage* pixels = nullptr;
    EXPECT_EQ(VELA_ReadImageFile(nullptr, &pixels), VELA_ERROR);
    EXPECT_EQ(VELA_ReadImageFile("/nonexistent/vela.png", nullptr), VELA_ERROR);
    EXPECT_EQ(VELA_ReadImageFile("/nonexistent/vela.png", &pixels), VELA_ERROR);
    EXPECT_EQ(pixels, nullptr);
    EXPECT_EQ(VELA_RunImageAnalysisMat(nullptr, &record, 0), VELA_ERROR);
    const cv::Mat emptyMat;
    EXPECT_EQ(VELA_RunImageAnalysisMat(&emptyMat, &record, 0), VELA_ERROR);
    CroppedImage* cropOut = nullptr;
    EXPECT_EQ(VELA_CropPicture(nullptr, record, &cropOut), VELA_ERROR);
    EXPECT_EQ(VELA_CropPicture(&buffer, record, nullptr), VELA_ERROR);
    EXPECT_EQ(VELA_CropPictureMat(nullptr, record, &cropOut), VELA_ERROR);
    EXPECT_EQ(VELA_CropPictureMat(&emptyMat, record, &cropOut), VELA_ERROR);
    EXPECT_EQ(cropOut, nullptr);
    int32_t* faces = nullptr;
    int32_t count = 0;
    EXPECT_EQ(VELA_LocateFaces(nullptr, &faces, &count), VELA_ERROR);
    EXPECT_EQ(VELA_LocateFaces(&buffer, nullptr, &count), VELA_ERROR);
    EXPECT_EQ(VELA_LocateFaces(&buffer, &faces, nullptr), VELA_ERROR);
    EXPECT_EQ(VELA_LocateFacesEx(nullptr, &faces, &count), VELA_ERROR);
    // A 16-bit matrix is not searched: no face, nothing handed out.
    const cv::Mat sixteen(64, 64, CV_16UC3, cv::Scalar(30000, 20000, 10000));
    EXPECT_EQ(VELA_LocateFacesEx(&sixteen, &faces, &count), VELA_OK);
    EXPECT_EQ(count, 0);
    EXPECT_EQ(faces, nullptr);
    const ImageAnalysisResult untouched = givenEyes();
    // None of the refused calls above wrote to record.
    EXPECT_EQ(std::memcmp(&record, &untouched, sizeof record), 0);

    // A crop made by the library itself; cv::Mat::eye(2, 3, CV_64F) is the 2 x 3 identity, the
    // shape OpenCV uses for an affine transform.
    CroppedImage* crop = vela::makeCroppedImage(image.data, image.total() * 3, image.cols, image.rows,
                                                cv::Mat::eye(2, 3, CV_64F));
    ASSERT_NE(crop, nullptr);
    OutputImage* out = nullptr;
    EXPECT_EQ(VELA_ChangeContrastAndBrightness(crop, nullptr, 1.f, 0.f), VELA_ERROR);
    EXPECT_EQ(VELA_ChangeContrastAndBrightness(nullptr, &out, 1.f, 0.f), VELA_ERROR);
    // Refused contrast calls leave out null.
    EXPECT_EQ(out, nullptr);

    // Releases: a null pointer-to-pointer, or a pointer to null, is not something the library
    // handed out.
    EXPECT_EQ(VELA_FreeImage(nullptr), VELA_NOT_OWNED);
    EXPECT_EQ(VELA_FreeCroppedImage(nullptr), VELA_NOT_OWNED);
    EXPECT_EQ(VELA_FreeImage(&out), VELA_NOT_OWNED);
    CroppedImage* noCrop = nullptr;
    EXPECT_EQ(VELA_FreeCroppedImage(&noCrop), VELA_NOT_OWNED);
    // Unlike the Free calls, the Sv destroy calls treat null as nothing to release and answer
    // VELA_OK.
    EXPECT_EQ(VELA_SvDestroyRectangles(nullptr), VELA_OK);
    EXPECT_EQ(VELA_SvDestroyVectors(nullptr, nullptr), VELA_OK);
    int32_t* noRectangles = nullptr;
    int32_t* noLabels = nullptr;
    float* noScores = nullptr;
    EXPECT_EQ(VELA_SvDestroyRectangles(&noRectangles), VELA_OK);
    EXPECT_EQ(VELA_SvDestroyVectors(&noLabels, &noScores), VELA_OK);

    EXPECT_EQ(VELA_FreeCroppedImage(&crop), VELA_OK);
    // A successful release sets the caller's pointer to null.
    EXPECT_EQ(crop, nullptr);
}

TEST(BadInput, ForeignStaleAndMismatchedRecordsAreRefused) {
    const cv::Mat image = panelScene(40, 30);
    OutputImage* out = nullptr;

    // A record the caller made itself, never handed out by the library.
    OutputImage ownImage{image.data, int32_t(image.total() * 3), image.cols, image.rows, 0};
    CroppedImage ownCrop{&ownImage, 0, 0, 0, 0, 0, 0, nullptr};
    EXPECT_EQ(VELA_ChangeContrastAndBrightness(&ownCrop, &out, 1.f, 0.f), VELA_ERROR);
    OutputImage* ownPointer = &ownImage;
    EXPECT_EQ(VELA_FreeImage(&ownPointer), VELA_NOT_OWNED);
    // A refused release leaves the caller's pointer as it was.
    EXPECT_EQ(ownPointer, &ownImage);
    CroppedImage* ownCropPointer = &ownCrop;
    EXPECT_EQ(VELA_FreeCroppedImage(&ownCropPointer), VELA_NOT_OWNED);

    // A crop whose image was released first, then the crop itself; both stale afterwards.
    CroppedImage* crop = vela::makeCroppedImage(image.data, image.total() * 3, image.cols, image.rows, cv::Mat());
    ASSERT_NE(crop, nullptr);
    // staleCrop keeps the address after crop is released, so the later calls on it test that the
    // library no longer counts it as its own.
    CroppedImage* staleCrop = crop;
    OutputImage* inner = crop->image;
    // Contrast refuses the crop once its image is gone, yet the crop itself still releases with
    // VELA_OK.
    EXPECT_EQ(VELA_FreeImage(&inner), VELA_OK);
    EXPECT_EQ(VELA_ChangeContrastAndBrightness(crop, &out, 1.f, 0.f), VELA_ERROR);
    EXPECT_EQ(VELA_FreeCroppedImage(&crop), VELA_OK);
    EXPECT_EQ(VELA_ChangeContrastAndBrightness(staleCrop, &out, 1.f, 0.f), VELA_ERROR);
    EXPECT_EQ(VELA_FreeCroppedImage(&staleCrop), VELA_NOT_OWNED);
    EXPECT_EQ(out, nullptr);

    // An image record passed where a crop is expected, and a crop whose sizes promise more
    // pixels than it holds.
    OutputImage* plain = vela::makeOutputImage(image);
    ASSERT_NE(plain, nullptr);
    // The crop release refuses the image record, which then goes through its own release.
    CroppedImage* asCrop = reinterpret_cast<CroppedImage*>(plain);
    EXPECT_EQ(VELA_FreeCroppedImage(&asCrop), VELA_NOT_OWNED);
    EXPECT_EQ(VELA_FreeImage(&plain), VELA_OK);
    // 30 bytes against the 3,600 that a 1,200-pixel three-channel scene needs.
    CroppedImage* lying = vela::makeCroppedImage(image.data, 30, image.cols, image.rows, cv::Mat());
    ASSERT_NE(lying, nullptr);
    EXPECT_EQ(VELA_ChangeContrastAndBrightness(lying, &out, 1.f, 0.f), VELA_ERROR);
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(VELA_FreeCroppedImage(&lying), VELA_OK);
}

TEST(BadInput, FlushingWhileNothingIsHeldSucceedsAndChangesNothing) {
    // Flushing an empty library twice leaves the held-image and object counts at zero.
    EXPECT_EQ(VELA_FlushMemory(), VELA_OK);
    EXPECT_EQ(vela::heldImageCount(), 0u);
    EXPECT_EQ(vela::recognitionObjectCount(), 0u);
    EXPECT_EQ(VELA_FlushMemory(), VELA_OK);
    EXPECT_EQ(vela::heldImageCount(), 0u);
}

TEST(BadInput, GivenPointsBeyondAnyPhotographAreRefused) {
    // Found by fuzzing: eyes near the int32 limits overflowed the face-box and crop arithmetic.
    const cv::Mat image = panelScene(120, 160);
    const ImageBuffer buffer{image.data, int32_t(image.total() * 3), image.cols, image.rows, 0};
    // far is 2^24 = 16,777,216. far + 1 and -far - 1 are refused below, while the edge case uses
    // far and -far and still crops.
    const int32_t far = 1 << 24;
    struct Case {
        const char* what;
        int32_t eyeAX, eyeAY, eyeBX, eyeBY, mouthX, mouthY;
        bool analysisRefuses;  // the analysis reads only the eyes
    } cases[] = {
        {"eyes at the int32 limits", INT32_MAX, 40, INT32_MIN, 40, 60, 100, true},
        {"one eye just beyond the range", far + 1, 40, 30, 40, 60, 100, true},
        {"eye far below", 80, 40, 30, -far - 1, 60, 100, true},
        {"mouth at the int32 limit", 80, 40, 30, 40, INT32_MAX, INT32_MIN, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ImageAnalysisResult record;
        // Zeroed so every field not set here has a known value.
        std::memset(&record, 0, sizeof record);
        record.eyeAX = c.eyeAX;
        record.eyeAY = c.eyeAY;
        record.eyeBX = c.eyeBX;
        record.eyeBY = c.eyeBY;
        record.mouthX = c.mouthX;
        record.mouthY = c.mouthY;
        // The analysis gets a copy so a refused call can be checked bytewise against record.
        ImageAnalysisResult analysed = record;
        const int32_t status = VELA_RunImageAnalysisEx(&buffer, &analysed, 0);
        if (c.analysisRefuses) {
            EXPECT_EQ(status, VELA_ERROR);
            EXPECT_EQ(std::memcmp(&analysed, &record, sizeof record), 0);
        }
        CroppedImage* crop = nullptr;
        EXPECT_EQ(VELA_CropPicture(&buffer, record, &crop), VELA_ERROR);
        EXPECT_EQ(crop, nullptr);
    }
    // At the edge of the range the crop still answers (a portrait of white).
    ImageAnalysisResult edge;
    std::memset(&edge, 0, sizeof edge);
    edge.eyeAX = far;
    edge.eyeAY = -far;
    edge.eyeBX = far - 120;
    edge.eyeBY = -far;
    CroppedImage* crop = nullptr;
    ASSERT_EQ(VELA_CropPicture(&buffer, edge, &crop), VELA_OK);
    EXPECT_EQ(crop->image->width, 480);
    EXPECT_EQ(crop->image->data[0], 255);
    EXPECT_EQ(VELA_FreeCroppedImage(&crop), VELA_OK);
}

TEST(BadInput, FileDeclaringMorePixelsThanTheDecoderAllowsReadsAsUnreadable) {
    // The decoder raises for such a header instead of returning nothing; the path exports must
    // still answer "unreadable" (-1), and face location "no face" for the same bytes in memory.
    const std::vector<unsigned char> png = pngDeclaring(100000, 100000);
    const std::string path = testing::TempDir() + "vela_huge_declared.png";
    {
        std::FILE* file = std::fopen(path.c_str(), "wb");
        ASSERT_NE(file, nullptr);
        std::fwrite(png.data(), 1, png.size(), file);
        std::fclose(file);
    }
    ImageAnalysisResult record = givenEyes();
    // A copy taken before the call, so the bytewise compare can show that the refused call wrote
    // nothing.
    const ImageAnalysisResult before = record;
    EXPECT_EQ(VELA_RunImageAnalysis(path.c_str(), &record, 0), VELA_ERROR);
    EXPECT_EQ(std::memcmp(&record, &before, sizeof record), 0);
    std::remove(path.c_str());
    // Above the pixel limit, the same bytes in memory are refused by face location too.
    int32_t* faces = nullptr;
    int32_t count = -1;
    const ImageBuffer inMemory = encoded(png);
    EXPECT_EQ(VELA_LocateFaces(&inMemory, &faces, &count), VELA_ERROR);
    // After the refusal the count stays at its marker, -1.
    EXPECT_EQ(count, -1);
}

namespace {

// A serialised template as the library writes it: big-endian type, quality, count, values.
std::vector<unsigned char> serialisedTemplate(int32_t type, int32_t count, float seed) {
    // The template takes 4 + 1 + 4 + 4 x count bytes, with quality fixed at 80. 128 values make
    // 521 bytes, and a negative count writes no values, leaving the 9-byte header.
    std::vector<unsigned char> bytes;
    putBigEndian(bytes, uint32_t(type));
    bytes.push_back(80);
    putBigEndian(bytes, uint32_t(count));
    for (int32_t i = 0; i < count; ++i) {
        // sin(seed + i) / 8 keeps each value finite and within [-0.125, 0.125], and different
        // seeds give different templates.
        const float value = std::sin(seed + float(i)) / 8.f;
        uint32_t bits;
        // memcpy takes the float's bit pattern without breaking aliasing rules.
        std::memcpy(&bits, &value, 4);
        putBigEndian(bytes, bits);
    }
    return bytes;
}

// The template with value i replaced.
std::vector<unsigned char> withValue(std::vector<unsigned char> bytes, int i, float value) {
    uint32_t bits;
    std::memcpy(&bits, &value, 4);
    // Value i starts at byte 9 + 4i, after the 9-byte header; k = 0 writes the top byte, keeping
    // the big-endian order.
    for (int k = 0; k < 4; ++k) bytes[9 + 4 * size_t(i) + size_t(k)] = static_cast<unsigned char>(bits >> (24 - 8 * k));
    return bytes;
}

int32_t compareTemplates(std::vector<unsigned char>& a, int32_t sizeA, std::vector<unsigned char>& b, int32_t sizeB,
                         float* score) {
    // The sizes are by-value copies whose addresses the buffers take, so the caller's sizes stay
    // as they were.
    return VELA_CompareFaces(TemplateBuffer{a.data(), &sizeA}, TemplateBuffer{b.data(), &sizeB}, score);
}

// How many entries with this label the object's gallery holds (removing them to count them).
int32_t takeLabel(int32_t id, int32_t label) {
    // Because counting removes, a second call for the same label answers 0.
    int32_t removed = -1;
    EXPECT_EQ(VELA_SvRemoveTemplates(id, &label, 1, &removed), VELA_OK);
    return removed;
}

}  // namespace

TEST(BadInput, TemplatesOfWrongTypeCountOrSizeAreNotCompared) {
    std::vector<unsigned char> good = serialisedTemplate(8, 128, 0.f);
    std::vector<unsigned char> other = serialisedTemplate(8, 128, 1.f);
    float score = -5.f;
    // Two different well-formed templates compare and score above 0.
    ASSERT_EQ(compareTemplates(good, 521, other, 521, &score), VELA_OK);
    EXPECT_GT(score, 0.f);

    // Sizes follow 9 + 4 x count: 127 values take 517 bytes and 129 take 525. The negative-count
    // and header-only templates are 9 bytes, and the 5-byte case gives only part of that header.
    struct Case {
        const char* what;
        std::vector<unsigned char> bytes;
        int32_t size;  // the size the caller gives
    } cases[] = {
        {"type 0", serialisedTemplate(0, 128, 1.f), 521},
        {"type 9", serialisedTemplate(9, 128, 1.f), 521},
        {"type 7, the other 8", serialisedTemplate(7, 128, 1.f), 521},
        {"count 127", serialisedTemplate(8, 127, 1.f), 517},
        {"count 129", serialisedTemplate(8, 129, 1.f), 525},
        {"negative count", serialisedTemplate(8, -128, 1.f), 9},
        {"one byte short", serialisedTemplate(8, 128, 1.f), 520},
        {"header only", serialisedTemplate(8, 0, 1.f), 9},
        {"shorter than a header", serialisedTemplate(8, 0, 1.f), 5},
        {"negative size", serialisedTemplate(8, 128, 1.f), -521},
        {"a NaN value", withValue(serialisedTemplate(8, 128, 1.f), 5, std::nanf("")), 521},
        {"an infinite value", withValue(serialisedTemplate(8, 128, 1.f), 127, -INFINITY), 521},
    };
    // Non-const because compareTemplates takes the vectors by non-const reference.
    for (Case& c : cases) {
        SCOPED_TRACE(c.what);
        score = -5.f;
        // The bad template is tried on each side, and score must keep its -5 marker throughout.
        EXPECT_EQ(compareTemplates(c.bytes, c.size, good, 521, &score), VELA_ERROR);
        EXPECT_EQ(compareTemplates(good, 521, c.bytes, c.size, &score), VELA_ERROR);
        EXPECT_EQ(score, -5.f);
    }
    int32_t size = 521;
    // Null template data and a null score pointer are refused too.
    EXPECT_EQ(VELA_CompareFaces(TemplateBuffer{nullptr, &size}, TemplateBuffer{good.data(), &size}, &score), VELA_ERROR);
    EXPECT_EQ(VELA_CompareFaces(TemplateBuffer{good.data(), &size}, TemplateBuffer{good.data(), &size}, nullptr),
              VELA_ERROR);
    EXPECT_EQ(score, -5.f);
}

TEST(BadInput, WatchListRefusesUnknownIdsAndBadTemplatesWithoutAddingAny) {
    // Flushing first means no id is known yet and the object created below gets id 0.
    ASSERT_EQ(VELA_FlushMemory(), VELA_OK);
    std::vector<unsigned char> two = serialisedTemplate(8, 128, 0.f);
    const std::vector<unsigned char> second = serialisedTemplate(8, 128, 2.f);
    // The pair is 1042 bytes, two 521-byte templates back to back.
    two.insert(two.end(), second.begin(), second.end());
    const int32_t sizes[2] = {521, 521};
    const int32_t labels[2] = {4, 9};
    int32_t removed = -1;

    // No object yet: every id is unknown.
    EXPECT_EQ(VELA_SvAddTemplates(0, two.data(), sizes, labels, 2), VELA_ERROR);
    EXPECT_EQ(VELA_SvRemoveTemplates(0, labels, 2, &removed), VELA_ERROR);
    EXPECT_EQ(removed, -1);
    EXPECT_EQ(VELA_CreateRecognitionObject(nullptr), VELA_ERROR);
    int32_t id = -1;
    ASSERT_EQ(VELA_CreateRecognitionObject(&id), VELA_OK);
    ASSERT_EQ(id, 0);
    // 1 is the id the next object would get, so it is unknown here as well.
    for (int32_t unknown : {-1, 1, 1000, INT32_MIN, INT32_MAX})
        EXPECT_EQ(VELA_SvAddTemplates(unknown, two.data(), sizes, labels, 2), VELA_ERROR) << unknown;

    // Bad templates or arguments: -1 and nothing added, also when the first template is good.
    std::vector<unsigned char> secondOfType7 = serialisedTemplate(8, 128, 0.f);
    const std::vector<unsigned char> type7 = serialisedTemplate(7, 128, 2.f);
    secondOfType7.insert(secondOfType7.end(), type7.begin(), type7.end());
    std::vector<unsigned char> secondOf127 = serialisedTemplate(8, 128, 0.f);
    const std::vector<unsigned char> short127 = serialisedTemplate(8, 127, 2.f);
    secondOf127.insert(secondOf127.end(), short127.begin(), short127.end());
    std::vector<unsigned char> secondWithNaN = serialisedTemplate(8, 128, 0.f);
    const std::vector<unsigned char> nanTemplate = withValue(serialisedTemplate(8, 128, 2.f), 64, std::nanf(""));
    secondWithNaN.insert(secondWithNaN.end(), nanTemplate.begin(), nanTemplate.end());
    const int32_t sizes127[2] = {521, 517};
    const int32_t tooSmall[2] = {521, 520};
    const int32_t negative[2] = {521, -521};
    EXPECT_EQ(VELA_SvAddTemplates(id, secondOfType7.data(), sizes, labels, 2), VELA_ERROR);
    EXPECT_EQ(VELA_SvAddTemplates(id, secondOf127.data(), sizes127, labels, 2), VELA_ERROR);
    EXPECT_EQ(VELA_SvAddTemplates(id, secondWithNaN.data(), sizes, labels, 2), VELA_ERROR);
    EXPECT_EQ(VELA_SvAddTemplates(id, two.data(), tooSmall, labels, 2), VELA_ERROR);
    EXPECT_EQ(VELA_SvAddTemplates(id, two.data(), negative, labels, 2), VELA_ERROR);
    EXPECT_EQ(VELA_SvAddTemplates(id, two.data(), sizes, labels, -1), VELA_ERROR);
    EXPECT_EQ(VELA_SvAddTemplates(id, nullptr, sizes, labels, 2), VELA_ERROR);
    EXPECT_EQ(VELA_SvAddTemplates(id, two.data(), nullptr, labels, 2), VELA_ERROR);
    EXPECT_EQ(VELA_SvAddTemplates(id, two.data(), sizes, nullptr, 2), VELA_ERROR);
    // takeLabel removes what it finds, so 0 for both labels proves nothing went in and also leaves
    // the gallery empty for the good add.
    EXPECT_EQ(takeLabel(id, 4), 0);
    EXPECT_EQ(takeLabel(id, 9), 0);

    // Removal: NULL or negative arguments are refused; nothing to remove is 0.
    EXPECT_EQ(VELA_SvRemoveTemplates(id, labels, 2, nullptr), VELA_ERROR);
    EXPECT_EQ(VELA_SvRemoveTemplates(id, nullptr, 2, &removed), VELA_ERROR);
    EXPECT_EQ(VELA_SvRemoveTemplates(id, labels, -2, &removed), VELA_ERROR);
    // Null labels with a count of 0 are accepted and remove nothing.
    EXPECT_EQ(VELA_SvRemoveTemplates(id, nullptr, 0, &removed), VELA_OK);
    EXPECT_EQ(removed, 0);

    // The good pair goes in whole, and an empty add changes nothing.
    EXPECT_EQ(VELA_SvAddTemplates(id, two.data(), sizes, labels, 2), VELA_OK);
    // An empty add with every pointer null succeeds.
    EXPECT_EQ(VELA_SvAddTemplates(id, nullptr, nullptr, nullptr, 0), VELA_OK);
    // Exactly one entry carries label 9; label 4 stays in the gallery.
    EXPECT_EQ(takeLabel(id, 9), 1);

    // Searches on unknown ids hand nothing out.
    const cv::Mat image = panelScene(64, 48);
    const int32_t box[4] = {0, 0, 32, 32};
    int32_t* outLabels = nullptr;
    float* outScores = nullptr;
    int32_t* outBoxes = nullptr;
    // Markers that the refused calls below must leave as they are.
    int32_t count = -1;
    EXPECT_EQ(VELA_SvPredict(id + 1, &image, box, 1, &outLabels, &outScores), VELA_ERROR);
    EXPECT_EQ(VELA_SvDetect(id + 1, &image, &outBoxes, &count, &outLabels, &outScores), VELA_ERROR);
    EXPECT_EQ(VELA_SvPredict(id, &image, box, -1, &outLabels, &outScores), VELA_ERROR);
    EXPECT_EQ(VELA_SvPredict(id, &image, nullptr, 1, &outLabels, &outScores), VELA_ERROR);
    // An inverted rectangle is refused (not read as another one), also after a good one.
    const int32_t inverted[][8] = {{0, 0, 32, 32, 40, 0, 8, 32},     // right left of left
                                   {0, 0, 32, 32, 0, 40, 32, 8},     // bottom above top
                                   {0, 0, 32, 32, -8, -8, -40, -40}}; // both, below zero
    // The third pair is inverted only in signed terms: |-40| - |-8| is 32, so a width taken from
    // absolute values alone would be positive, yet the call must refuse it.
    for (const auto& boxes : inverted)
        EXPECT_EQ(VELA_SvPredict(id, &image, boxes, 2, &outLabels, &outScores), VELA_ERROR) << boxes[4] << "," << boxes[5];
    EXPECT_TRUE(outLabels == nullptr && outScores == nullptr && outBoxes == nullptr && count == -1);

    // After a flush the ids are gone.
    EXPECT_EQ(VELA_FlushMemory(), VELA_OK);
    EXPECT_EQ(VELA_SvAddTemplates(id, two.data(), sizes, labels, 2), VELA_ERROR);
}

TEST(BadInput, TemplateExtractionFromBadImagesWritesNothing) {
    unsigned char bytes[521];
    // Filling with 0xEE makes any write show at the first or last byte.
    std::memset(bytes, 0xEE, sizeof bytes);
    int32_t size = int32_t(sizeof bytes);
    TemplateBuffer buffer{bytes, &size};
    OutputImage* face = nullptr;
    // Five bytes that no decoder turns into an image.
    const std::vector<unsigned char> broken = {0xFF, 0xD8, 0xFF, 0xE0, 0x00};
    const ImageBuffer undecodable = encoded(broken);
    const cv::Mat blank = panelScene(200, 260);
    const ImageBuffer noFace{blank.data, 0, blank.cols, blank.rows, 0};
    // Both an undecodable buffer and a face-free scene go through extraction and the size query.
    for (const ImageBuffer* image : {&undecodable, &noFace}) {
        EXPECT_EQ(VELA_ExtractTemplateEx(image, &buffer, &face), VELA_ERROR);
        EXPECT_EQ(VELA_GetSerializationBuffsizeEx(image, &buffer), VELA_ERROR);
    }
    EXPECT_EQ(VELA_ExtractTemplateEx(nullptr, &buffer, &face), VELA_ERROR);
    EXPECT_EQ(VELA_ExtractTemplateEx(&noFace, nullptr, &face), VELA_ERROR);
    EXPECT_EQ(VELA_ExtractTemplate(nullptr, &buffer, &face), VELA_ERROR);
    EXPECT_EQ(VELA_ExtractTemplate("/nonexistent/vela.jpg", &buffer, &face), VELA_ERROR);
    EXPECT_EQ(VELA_ExtractTemplateMat(&blank, &buffer), VELA_ERROR);
    EXPECT_EQ(VELA_GetSerializationBuffsizeMat(nullptr, &buffer), VELA_ERROR);
    EXPECT_EQ(face, nullptr);
    // Every refusal leaves the size field at 521 and the data pointer where it was.
    EXPECT_EQ(size, 521);
    EXPECT_EQ(buffer.data, bytes);
    EXPECT_EQ(bytes[0], 0xEE);
    EXPECT_EQ(bytes[520], 0xEE);
    // No image is left held after these failures.
    EXPECT_EQ(vela::heldImageCount(), 0u);
}
