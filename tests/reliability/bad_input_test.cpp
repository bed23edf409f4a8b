// Bad input at the C interface: each case is answered with its documented status, writes no
// output on failure, and leaves nothing allocated (the sanitizer build checks for leaks and
// out-of-bounds reads). Decodable odd formats (grey, 16-bit, alpha, 1 x 1) must give exactly
// the answer the same pixels give as a raw buffer.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "api/output_images.h"
#include "support/scenes.h"
#include "vela/vela.h"

using vela_test::panelScene;

namespace {

std::vector<unsigned char> encode(const std::string& extension, const cv::Mat& image) {
    std::vector<unsigned char> bytes;
    EXPECT_TRUE(cv::imencode(extension, image, bytes));
    return bytes;
}

uint32_t crc32(const unsigned char* bytes, size_t size) {
    uint32_t crc = 0xFFFFFFFFu;
    for (size_t i = 0; i < size; ++i) {
        crc ^= bytes[i];
        for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

void putBigEndian(std::vector<unsigned char>& out, uint32_t value) {
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<unsigned char>(value >> shift));
}

void putChunk(std::vector<unsigned char>& png, const char* type, const std::vector<unsigned char>& payload) {
    putBigEndian(png, uint32_t(payload.size()));
    std::vector<unsigned char> typed(type, type + 4);
    typed.insert(typed.end(), payload.begin(), payload.end());
    png.insert(png.end(), typed.begin(), typed.end());
    putBigEndian(png, crc32(typed.data(), typed.size()));
}

// A well-formed PNG header (valid checksums) that declares width x height 8-bit RGB pixels,
// followed by a few bytes of compressed data and the end chunk.
std::vector<unsigned char> pngDeclaring(uint32_t width, uint32_t height) {
    std::vector<unsigned char> png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    std::vector<unsigned char> header;
    putBigEndian(header, width);
    putBigEndian(header, height);
    header.insert(header.end(), {8, 2, 0, 0, 0});
    putChunk(png, "IHDR", header);
    putChunk(png, "IDAT", {0x78, 0x9C, 0x63, 0x60, 0x00, 0x00});
    putChunk(png, "IEND", {});
    return png;
}

// The exports that take an ImageBuffer and answer without a face; their status and outputs.
struct Answers {
    int32_t balance = 99;
    int32_t steps[2] = {77, 77};
    int32_t panel = 99;
    PanelFrame frame{-7, -7, -7, -7};
};

Answers answer(const ImageBuffer& buffer) {
    Answers a;
    a.balance = VELA_EvalWhiteBalanceCompensation(&buffer, a.steps);
    a.panel = VELA_FindPanelFrame(&buffer, &a.frame);
    return a;
}

void expectRefused(const Answers& a) {
    EXPECT_EQ(a.balance, VELA_ERROR);
    EXPECT_EQ(a.steps[0], 77);
    EXPECT_EQ(a.steps[1], 77);
    EXPECT_EQ(a.panel, VELA_ERROR);
    EXPECT_EQ(a.frame.left, -7);
    EXPECT_EQ(a.frame.bottom, -7);
}

void expectSame(const Answers& a, const Answers& b) {
    EXPECT_EQ(a.balance, b.balance);
    EXPECT_EQ(a.steps[0], b.steps[0]);
    EXPECT_EQ(a.steps[1], b.steps[1]);
    EXPECT_EQ(a.panel, b.panel);
    EXPECT_EQ(a.frame.left, b.frame.left);
    EXPECT_EQ(a.frame.top, b.frame.top);
    EXPECT_EQ(a.frame.right, b.frame.right);
    EXPECT_EQ(a.frame.bottom, b.frame.bottom);
}

ImageBuffer encoded(const std::vector<unsigned char>& bytes) {
    return ImageBuffer{bytes.data(), int32_t(bytes.size()), 0, 0, 1};
}


}  // namespace

TEST(BadInput, UndecodableOrEmptyImagesAreRefusedWithoutWritingOutputs) {
    const std::vector<unsigned char> jpeg = encode(".jpg", panelScene(64, 48));
    const std::vector<unsigned char> png = encode(".png", panelScene(64, 48));
    std::vector<unsigned char> corruptJpeg = jpeg;
    for (size_t i = 2; i < corruptJpeg.size(); i += 7) corruptJpeg[i] ^= 0x5A;  // markers and data garbled
    const std::vector<unsigned char> truncatedJpeg(jpeg.begin(), jpeg.begin() + 20);
    const std::vector<unsigned char> truncatedPng(png.begin(), png.begin() + png.size() / 3);
    const std::vector<unsigned char> hugePng = pngDeclaring(100000, 100000);  // 10^10 pixels
    const std::vector<unsigned char> widePng = pngDeclaring(2000000, 1);      // wider than decoders allow
    const std::vector<unsigned char> notAnImage = {'h', 'e', 'l', 'l', 'o'};
    const unsigned char pixel[3] = {10, 20, 30};

    struct Case {
        const char* what;
        ImageBuffer buffer;
    } cases[] = {
        {"null data, encoded", ImageBuffer{nullptr, 100, 0, 0, 1}},
        {"null data, raw", ImageBuffer{nullptr, 0, 10, 10, 0}},
        {"encoded, dataSize 0", ImageBuffer{jpeg.data(), 0, 0, 0, 1}},
        {"encoded, negative dataSize", ImageBuffer{jpeg.data(), -5, 0, 0, 1}},
        {"raw, width 0", ImageBuffer{pixel, 0, 0, 1, 0}},
        {"raw, height 0", ImageBuffer{pixel, 0, 1, 0, 0}},
        {"raw, negative width", ImageBuffer{pixel, 0, -1, 1, 0}},
        {"raw, negative height", ImageBuffer{pixel, 0, 1, -3, 0}},
        {"not an image", encoded(notAnImage)},
        {"corrupt JPEG", encoded(corruptJpeg)},
        {"truncated JPEG", encoded(truncatedJpeg)},
        {"truncated PNG", encoded(truncatedPng)},
        {"PNG declaring 100000 x 100000", encoded(hugePng)},
        {"PNG declaring 2000000 x 1", encoded(widePng)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        expectRefused(answer(c.buffer));
    }
}

TEST(BadInput, LargeDeclaredImageWithoutItsDataIsRefused) {
    // 16384 x 16384 is within the decoder's limits: it sizes the image from the header and
    // then finds the data missing. The call must fail cleanly, not crash or keep the memory.
    expectRefused(answer(encoded(pngDeclaring(16384, 16384))));
}

TEST(BadInput, OddButValidFormatsGiveTheAnswerOfTheirPixels) {
    const cv::Mat colour = panelScene(90, 120);
    cv::Mat grey, sixteen, alpha;
    cv::cvtColor(colour, grey, cv::COLOR_BGR2GRAY);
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
        const Answers viaRaw = answer(ImageBuffer{pixels.data, 0, pixels.cols, pixels.rows, 0});
        expectSame(viaFile, viaRaw);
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
    const ImageBuffer buffer{image.data, 0, image.cols, image.rows, 0};
    int32_t steps[2];
    PanelFrame frame;
    EXPECT_EQ(VELA_EvalWhiteBalanceCompensation(&buffer, nullptr), VELA_ERROR);
    EXPECT_EQ(VELA_EvalWhiteBalanceCompensation(nullptr, steps), VELA_ERROR);
    EXPECT_EQ(VELA_FindPanelFrame(&buffer, nullptr), VELA_ERROR);
    EXPECT_EQ(VELA_FindPanelFrame(nullptr, &frame), VELA_ERROR);

    CroppedImage* crop = vela::makeCroppedImage(image.data, image.total() * 3, image.cols, image.rows,
                                                cv::Mat::eye(2, 3, CV_64F));
    ASSERT_NE(crop, nullptr);
    OutputImage* out = nullptr;
    EXPECT_EQ(VELA_ChangeContrastAndBrightness(crop, nullptr, 1.f, 0.f), VELA_ERROR);
    EXPECT_EQ(VELA_ChangeContrastAndBrightness(nullptr, &out, 1.f, 0.f), VELA_ERROR);
    EXPECT_EQ(out, nullptr);

    // Releases: a null pointer-to-pointer, or a pointer to null, is not something the library
    // handed out.
    EXPECT_EQ(VELA_FreeImage(nullptr), VELA_NOT_OWNED);
    EXPECT_EQ(VELA_FreeCroppedImage(nullptr), VELA_NOT_OWNED);
    EXPECT_EQ(VELA_FreeImage(&out), VELA_NOT_OWNED);
    CroppedImage* noCrop = nullptr;
    EXPECT_EQ(VELA_FreeCroppedImage(&noCrop), VELA_NOT_OWNED);
    EXPECT_EQ(VELA_SvDestroyRectangles(nullptr), VELA_OK);
    EXPECT_EQ(VELA_SvDestroyVectors(nullptr, nullptr), VELA_OK);
    int32_t* noRectangles = nullptr;
    int32_t* noLabels = nullptr;
    float* noScores = nullptr;
    EXPECT_EQ(VELA_SvDestroyRectangles(&noRectangles), VELA_OK);
    EXPECT_EQ(VELA_SvDestroyVectors(&noLabels, &noScores), VELA_OK);

    EXPECT_EQ(VELA_FreeCroppedImage(&crop), VELA_OK);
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
    EXPECT_EQ(ownPointer, &ownImage);
    CroppedImage* ownCropPointer = &ownCrop;
    EXPECT_EQ(VELA_FreeCroppedImage(&ownCropPointer), VELA_NOT_OWNED);

    // A crop whose image was released first, then the crop itself; both stale afterwards.
    CroppedImage* crop = vela::makeCroppedImage(image.data, image.total() * 3, image.cols, image.rows, cv::Mat());
    ASSERT_NE(crop, nullptr);
    CroppedImage* staleCrop = crop;
    OutputImage* inner = crop->image;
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
    CroppedImage* asCrop = reinterpret_cast<CroppedImage*>(plain);
    EXPECT_EQ(VELA_FreeCroppedImage(&asCrop), VELA_NOT_OWNED);
    EXPECT_EQ(VELA_FreeImage(&plain), VELA_OK);
    CroppedImage* lying = vela::makeCroppedImage(image.data, 30, image.cols, image.rows, cv::Mat());
    ASSERT_NE(lying, nullptr);
    EXPECT_EQ(VELA_ChangeContrastAndBrightness(lying, &out, 1.f, 0.f), VELA_ERROR);
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(VELA_FreeCroppedImage(&lying), VELA_OK);
}

TEST(BadInput, FlushingWhileNothingIsHeldSucceedsAndChangesNothing) {
    EXPECT_EQ(VELA_FlushMemory(), VELA_OK);
    EXPECT_EQ(vela::heldImageCount(), 0u);
    EXPECT_EQ(vela::recognitionObjectCount(), 0u);
    EXPECT_EQ(VELA_FlushMemory(), VELA_OK);
    EXPECT_EQ(vela::heldImageCount(), 0u);
}

TEST(BadInput, GivenPointsBeyondAnyPhotographAreRefused) {
    // Found by fuzzing: eyes near the int32 limits overflowed the face-box and crop arithmetic.
    const cv::Mat image = panelScene(120, 160);
    const ImageBuffer buffer{image.data, 0, image.cols, image.rows, 0};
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
        std::memset(&record, 0, sizeof record);
        record.eyeAX = c.eyeAX;
        record.eyeAY = c.eyeAY;
        record.eyeBX = c.eyeBX;
        record.eyeBY = c.eyeBY;
        record.mouthX = c.mouthX;
        record.mouthY = c.mouthY;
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
