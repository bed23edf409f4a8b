/*
 * Tests face templates through their life cycle. It covers aligned allocation and the big-endian
 * serialised form: a 4-byte type, a 1-byte quality, a 4-byte count, then the float values. It also
 * covers the bounds checks of deserialisation, the quality formula and its clamping to a stored
 * byte, the similarity score of VELA_CompareFaces, and the extraction exports on an image without
 * a face. Templates pass between these calls as bytes, so the helpers serialise a template and
 * rewrite header fields in place to build malformed input.
 */
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "recog/face_template.h"
#include "vela/vela.h"

namespace {

using vela::FaceTemplatePtr;

// A unit vector of 128 values pointing mostly along `axis`.
FaceTemplatePtr lbpTemplate(int axis, uint8_t quality = 50, float sign = 1) {
    FaceTemplatePtr t = vela::allocateFaceTemplate(8, 128);
    t->m_quality = quality;
    t->m_values[axis] = sign;
    return t;
}

// A null buffer only reports the needed size: for type 8 that is 521, a 9-byte header plus 128
// four-byte floats. The second call fills a buffer of exactly that size.
std::vector<unsigned char> serialize(const vela::FaceTemplate& t) {
    int32_t size = 0;
    EXPECT_EQ(vela::serializeFaceTemplate(t, nullptr, size), 0);
    std::vector<unsigned char> bytes(static_cast<size_t>(size));
    EXPECT_EQ(vela::serializeFaceTemplate(t, bytes.data(), size), 0);
    return bytes;
}

void putBigEndian(std::vector<unsigned char>& bytes, size_t offset, uint32_t value) {
    // Most significant byte first: i = 0 takes bits 24..31, so 128 becomes 00 00 00 80.
    for (int i = 0; i < 4; ++i) bytes[offset + size_t(i)] = uchar(value >> (24 - 8 * i));
}

TEST(FaceTemplate, ValuesSitOn16ByteBoundaries) {
    for (int count : {0, 1, 128, 1000}) {
        FaceTemplatePtr t = vela::allocateFaceTemplate(8, count);
        ASSERT_TRUE(t);
        // Even a count of 0 must give an aligned pointer, while a negative count gives an empty
        // pointer.
        EXPECT_EQ(reinterpret_cast<uintptr_t>(t->m_values) % 16, 0u) << count;
    }
    EXPECT_FALSE(vela::allocateFaceTemplate(8, -1));
}

TEST(SerializeFaceTemplate, Type8Is521BigEndianBytes) {
    FaceTemplatePtr t = vela::allocateFaceTemplate(8, 128);
    t->m_quality = 77;
    // Values run from -1 in steps of 1/64; each is exact in float, so the round trip can be
    // checked with memcmp.
    for (int i = 0; i < 128; ++i) t->m_values[i] = float(i) / 64 - 1;
    t->m_values[1] = 1.0f;  // 3F 80 00 00
    const std::vector<unsigned char> bytes = serialize(*t);
    ASSERT_EQ(bytes.size(), 521u);
    const unsigned char header[9] = {0, 0, 0, 8, 77, 0, 0, 0, 0x80};
    EXPECT_EQ(std::memcmp(bytes.data(), header, 9), 0);
    const unsigned char one[4] = {0x3F, 0x80, 0, 0};
    // Value 1 starts at byte 9 + 4 because the values follow the 9-byte header in order.
    EXPECT_EQ(std::memcmp(bytes.data() + 9 + 4, one, 4), 0);

    FaceTemplatePtr back;
    ASSERT_EQ(vela::deserializeFaceTemplate(bytes.data(), bytes.size(), back), 0);
    EXPECT_EQ(back->m_type, 8);
    EXPECT_EQ(back->m_quality, 77);
    ASSERT_EQ(back->m_count, 128);
    // Bitwise equality, not closeness: the byte-order round trip must lose nothing.
    EXPECT_EQ(std::memcmp(back->m_values, t->m_values, 128 * sizeof(float)), 0);
}

TEST(SerializeFaceTemplate, SmallBufferGetsTheNeededSizeAndNoBytes) {
    FaceTemplatePtr t = lbpTemplate(0);
    std::vector<unsigned char> buffer(520, 0xAB);
    int32_t size = 520;
    // -3 means the buffer is too small; the needed 521 is written back into size and all 520 0xAB
    // bytes survive.
    EXPECT_EQ(vela::serializeFaceTemplate(*t, buffer.data(), size), -3);
    EXPECT_EQ(size, 521);
    EXPECT_EQ(std::count(buffer.begin(), buffer.end(), 0xAB), 520);

    // Type 9 is refused with -1 even as a size query.
    t->m_type = 9;
    size = 521;
    EXPECT_EQ(vela::serializeFaceTemplate(*t, nullptr, size), -1);
}

TEST(DeserializeFaceTemplate, MalformedBytesAreRefusedWithoutReadingPastThem) {
    // A valid type-8 template of 128 values; every case starts from it and then rewrites its
    // header.
    const std::vector<unsigned char> good = serialize(*lbpTemplate(3));
    struct Case {
        const char* what;
        size_t available;
        int32_t type;
        int32_t count;
        int expected;
    };
    // Type 8 accepts only 128 values, while type 3 accepts any count whose values fit: 2 values
    // need 9 + 2 * 4 = 17 bytes, so 16 is refused. Counts like 0x40000000 and 0x7FFFFFFF, whose
    // byte length count * 4 exceeds 32 bits, are refused too.
    const Case cases[] = {
        {"whole type-8 template", 521, 8, 128, 0},
        {"header cut short", 8, 8, 128, -1},
        {"no bytes", 0, 8, 128, -1},
        {"type 0", 521, 0, 128, -1},
        {"type 9", 521, 9, 128, -1},
        {"type 8 with 127 values", 521, 8, 127, -1},
        {"type 8 with a huge count", 521, 8, 0x40000000, -1},
        {"values cut short", 520, 8, 128, -1},
        {"negative count", 521, 3, -1, -1},
        {"type 3 with 2 values", 17, 3, 2, 0},
        {"type 3 with 2 values, one byte short", 16, 3, 2, -1},
        {"type 3 with a count past the bytes", 521, 3, 0x7FFFFFFF, -1},
    };
    for (const Case& c : cases) {
        std::vector<unsigned char> bytes = good;
        putBigEndian(bytes, 0, uint32_t(c.type));
        putBigEndian(bytes, 5, uint32_t(c.count));
        // Only `available` bytes exist: copy them into an exactly sized buffer.
        std::vector<unsigned char> exact(bytes.begin(), bytes.begin() + std::ptrdiff_t(c.available));
        FaceTemplatePtr t;
        // An empty vector is passed as null rather than data(), so the function sees no bytes at
        // all.
        EXPECT_EQ(vela::deserializeFaceTemplate(exact.empty() ? nullptr : exact.data(), exact.size(), t), c.expected)
            << c.what;
        // A refusal leaves the output pointer empty; a success fills it.
        EXPECT_EQ(bool(t), c.expected == 0) << c.what;
    }
}

TEST(TemplateQuality, WorkedValuesOfTheFormula) {
    // A uniform crop: both deviations floor at 1.
    EXPECT_NEAR(vela::qualityFromStatistics(128, 0, 0), 353.15173f, 1e-3);
    EXPECT_NEAR(vela::qualityFromStatistics(120, 40, 38), 92.00989f, 1e-3);

    const cv::Mat uniform(128, 128, CV_8UC3, cv::Scalar::all(128));
    EXPECT_NEAR(vela::templateQuality(uniform), 353.15173f, 1e-3);
    // storedQuality caps at 100, so 353.15 becomes 100, and it drops the fraction, so 92.00989
    // becomes 92.
    EXPECT_EQ(vela::storedQuality(vela::templateQuality(uniform)), 100);
    EXPECT_EQ(vela::storedQuality(92.00989f), 92);

    const struct {
        float q;
        int stored;
    } clamps[] = {{-5.0f, 0}, {0.99f, 0}, {99.99f, 99}, {100.0f, 100}, {1e9f, 100}, {std::nanf(""), 0}};
    // Below 0 clamps to 0, fractions are dropped (99.99 gives 99) and NaN gives 0.
    for (const auto& c : clamps) EXPECT_EQ(vela::storedQuality(c.q), c.stored) << c.q;
}

TEST(TemplateQuality, ReadsOnlyTheBandAndTreatsColourAsGrey) {
    cv::Mat crop(128, 128, CV_8UC3);
    cv::randu(crop, 0, 256);
    cv::Mat grey;
    cv::cvtColor(crop, grey, cv::COLOR_BGR2GRAY);
    // Exact equality with the grey conversion: colour adds nothing to the measure.
    EXPECT_EQ(vela::templateQuality(crop), vela::templateQuality(grey));

    // Rows 12..63 and columns 12..114 count; the blur also peeks one pixel around them.
    cv::Mat outside = grey.clone();
    // Rows 65 on and columns 116 on lie past the band and its one-pixel blur border, so
    // overwriting them changes nothing.
    outside.rowRange(65, 128).setTo(0);
    outside.colRange(116, 128).setTo(255);
    EXPECT_EQ(vela::templateQuality(outside), vela::templateQuality(grey));
    cv::Mat inside = grey.clone();
    // Rect(11, 11, 105, 54) covers rows 11..64 and columns 11..115, the band plus its border;
    // flattening it gives the uniform-crop quality.
    inside(cv::Rect(11, 11, 105, 54)).setTo(128);
    EXPECT_NEAR(vela::templateQuality(inside), 353.15173f, 1e-3);
}

TEST(CompareFaces, SimilarityOfUnitVectors) {
    const std::vector<unsigned char> a = serialize(*lbpTemplate(0));
    const std::vector<unsigned char> orthogonal = serialize(*lbpTemplate(1));
    const std::vector<unsigned char> opposite = serialize(*lbpTemplate(0, 50, -1));
    int32_t sizeA = 521, sizeB = 521;
    const struct {
        const std::vector<unsigned char>* other;
        float expected;
    } cases[] = {{&a, 1.0f}, {&orthogonal, 1.0f - std::sqrt(0.5f)}, {&opposite, 0.0f}};
    // The expected scores fit 1 - sqrt((1 - cos) / 2): identical vectors give 1, orthogonal ones 1
    // - sqrt(0.5) and opposite ones 0.
    for (const auto& c : cases) {
        // -7 is a sentinel that every successful call must overwrite.
        float score = -7;
        const TemplateBuffer ta{const_cast<unsigned char*>(a.data()), &sizeA};
        const TemplateBuffer tb{const_cast<unsigned char*>(c.other->data()), &sizeB};
        ASSERT_EQ(VELA_CompareFaces(ta, tb, &score), VELA_OK);
        EXPECT_NEAR(score, c.expected, 1e-6);
    }
}

TEST(CompareFaces, SelfCompareOfARealisticVectorIsOne) {
    FaceTemplatePtr t = vela::allocateFaceTemplate(8, 128);
    cv::Mat values(1, 128, CV_32F, t->m_values);
    cv::randn(values, 0, 1);
    cv::normalize(values, values);  // a dot product a hair above 1 must clamp
    const std::vector<unsigned char> bytes = serialize(*t);
    float score = 0;
    // A null size pointer stays accepted: the header is trusted.
    ASSERT_EQ(VELA_CompareFaces({const_cast<unsigned char*>(bytes.data()), nullptr},
                                {const_cast<unsigned char*>(bytes.data()), nullptr}, &score),
              VELA_OK);
    // Also checked for NaN, since the dot product of a vector with itself can come out slightly
    // above 1.
    EXPECT_NEAR(score, 1.0f, 1e-3);
    EXPECT_FALSE(std::isnan(score));
}

TEST(CompareFaces, MismatchedOrMalformedTemplatesAnswerMinusOne) {
    const std::vector<unsigned char> good = serialize(*lbpTemplate(0));
    // Copies a valid template and rewrites only its type and count, keeping all 521 bytes.
    auto withHeader = [&](int32_t type, int32_t count) {
        std::vector<unsigned char> bytes = good;
        putBigEndian(bytes, 0, uint32_t(type));
        putBigEndian(bytes, 5, uint32_t(count));
        return bytes;
    };
    struct Case {
        const char* what;
        std::vector<unsigned char> a, b;
        int32_t sizeA, sizeB;
    };
    // Both templates must share type and count, the count must be 128, types 0 and 9 are refused,
    // and each size must cover 521 bytes, so 520, 8 and -1 fail.
    const Case cases[] = {
        {"types differ", good, withHeader(7, 128), 521, 521},
        {"counts differ", withHeader(3, 128), withHeader(3, 64), 521, 521},
        {"count not 128", withHeader(3, 64), withHeader(3, 64), 521, 521},
        {"type 0", withHeader(0, 128), good, 521, 521},
        {"type 9", good, withHeader(9, 128), 521, 521},
        {"size short of the values", good, good, 521, 520},
        {"size short of the header", good, good, 8, 521},
        {"negative size", good, good, -1, 521},
    };
    for (const Case& c : cases) {
        float score = -7;
        int32_t sizeA = c.sizeA, sizeB = c.sizeB;
        const TemplateBuffer ta{const_cast<unsigned char*>(c.a.data()), &sizeA};
        const TemplateBuffer tb{const_cast<unsigned char*>(c.b.data()), &sizeB};
        // Each refusal returns VELA_ERROR and leaves the score at its -7 sentinel.
        EXPECT_EQ(VELA_CompareFaces(ta, tb, &score), VELA_ERROR) << c.what;
        EXPECT_EQ(score, -7) << c.what;
    }
    int32_t size = 521;
    const TemplateBuffer t{const_cast<unsigned char*>(good.data()), &size};
    // A null score pointer or a null template buffer is refused as well.
    EXPECT_EQ(VELA_CompareFaces(t, t, nullptr), VELA_ERROR);
    EXPECT_EQ(VELA_CompareFaces({nullptr, nullptr}, t, nullptr), VELA_ERROR);
}

TEST(ExtractTemplate, APhotographWithoutAFaceWritesNothing) {
    // A flat colour holds no face, so every extraction and size query below fails.
    const cv::Mat plain(300, 400, CV_8UC3, cv::Scalar(100, 110, 120));
    std::vector<uchar> png;
    ASSERT_TRUE(cv::imencode(".png", plain, png));
    const std::string path = ::testing::TempDir() + "vela_no_face.png";
    ASSERT_TRUE(cv::imwrite(path, plain));
    const ImageBuffer encoded{png.data(), int32_t(png.size()), 0, 0, 1};

    std::vector<unsigned char> bytes(521, 0xAB);
    int32_t size = 521;
    TemplateBuffer buffer{bytes.data(), &size};
    // face points at a sentinel so the test can see that a failed call never replaces it.
    OutputImage sentinel{};
    OutputImage* face = &sentinel;
    EXPECT_EQ(VELA_ExtractTemplate(path.c_str(), &buffer, &face), VELA_ERROR);
    EXPECT_EQ(VELA_ExtractTemplateEx(&encoded, &buffer, &face), VELA_ERROR);
    EXPECT_EQ(VELA_ExtractTemplateMat(&plain, &buffer), VELA_ERROR);
    EXPECT_EQ(VELA_GetSerializationBuffsize(path.c_str(), &buffer), VELA_ERROR);
    EXPECT_EQ(VELA_GetSerializationBuffsizeEx(&encoded, &buffer), VELA_ERROR);
    EXPECT_EQ(VELA_GetSerializationBuffsizeMat(&plain, &buffer), VELA_ERROR);
    // A failure leaves the bytes, the size, the buffer pointer and the face pointer all as they
    // were.
    EXPECT_EQ(std::count(bytes.begin(), bytes.end(), 0xAB), 521);
    EXPECT_EQ(size, 521);
    EXPECT_EQ(buffer.data, bytes.data());
    EXPECT_EQ(face, &sentinel);
    std::remove(path.c_str());

    // Unreadable input and missing arguments.
    EXPECT_EQ(VELA_ExtractTemplate("/nonexistent/vela.png", &buffer, &face), VELA_ERROR);
    EXPECT_EQ(VELA_ExtractTemplate(nullptr, &buffer, &face), VELA_ERROR);
    EXPECT_EQ(VELA_ExtractTemplateMat(nullptr, &buffer), VELA_ERROR);
    EXPECT_EQ(VELA_ExtractTemplateMat(&plain, nullptr), VELA_ERROR);
    EXPECT_EQ(VELA_GetSerializationBuffsizeMat(&plain, nullptr), VELA_ERROR);
}

}  // namespace
