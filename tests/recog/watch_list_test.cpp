/*
 * Tests the watch-list part of the C interface: recognition objects created by id, templates added
 * back to back and removed by label, prediction on given rectangles, detection on a whole picture,
 * and the template and rectangle helpers behind them. Every fixture test flushes the library
 * before and after, so ids restart at 0 and no object survives into the next test. Templates are
 * built in memory by templateBytes, joined by backToBack and handed over through add. The effect
 * is then read straight from the registered object's gallery through findLbpObject.
 */
#include <climits>
#include <vector>

#include <gtest/gtest.h>

#include "api/output_images.h"
#include "recog/lbp_projection.h"
#include "recog/recognition_object.h"
#include "recog/watch_list.h"
#include "vela/vela.h"

namespace {

// A serialised type-8 template whose vector points along `axis`.
std::vector<unsigned char> templateBytes(int axis, int32_t type = 8) {
    // Type 8 with 128 values is the shape the add calls accept; the cases below show types 7 and 9
    // and a count of 127 refused. The sum check in TemplatesAreReadBackToBack relies on every
    // value but the marked axis being zero.
    vela::FaceTemplatePtr t = vela::allocateFaceTemplate(8, 128);
    t->m_values[axis] = 1;
    // The 521 bytes are a 9-byte header (four type bytes, a quality byte and four count bytes,
    // laid out as serialisedTemplate in the reliability tests writes them) plus 128 four-byte
    // floats: 9 + 512 = 521.
    std::vector<unsigned char> bytes(521);
    int32_t size = 521;
    EXPECT_EQ(vela::serializeFaceTemplate(*t, bytes.data(), size), 0);
    // Byte 3 is the low byte of the big-endian type, so this relabels the template while its count
    // and values stay valid; with the default type 8 nothing changes.
    bytes[3] = uchar(type);
    return bytes;
}

// Templates are joined in order with nothing between them; the add call finds each one by its
// entry in the sizes array.
std::vector<unsigned char> backToBack(const std::vector<std::vector<unsigned char>>& templates) {
    std::vector<unsigned char> all;
    for (const auto& t : templates) all.insert(all.end(), t.begin(), t.end());
    return all;
}

std::vector<int> galleryLabels(int id) {
    std::vector<int> labels;
    // The lookup result is dereferenced directly, so the id must name a live object.
    for (const vela::GalleryEntry& e : vela::findLbpObject(id)->m_recog.gallery()) labels.push_back(e.label);
    return labels;
}

class WatchList : public ::testing::Test {
protected:
    void SetUp() override {
        VELA_FlushMemory();
        ASSERT_EQ(VELA_CreateRecognitionObject(&m_id), VELA_OK);
    }
    // Drops the object and its gallery so the next test starts from an empty registry.
    void TearDown() override { VELA_FlushMemory(); }

    int32_t add(const std::vector<std::vector<unsigned char>>& templates, std::vector<int32_t> labels,
                std::vector<int32_t> sizes = {}) {
        // Sizes default to each template's real length; passing them explicitly lets a case lie
        // about one size while the bytes stay the same. The number of templates handed over is
        // labels.size(), not templates.size().
        if (sizes.empty())
            for (const auto& t : templates) sizes.push_back(int32_t(t.size()));
        const std::vector<unsigned char> data = backToBack(templates);
        return VELA_SvAddTemplates(m_id, data.data(), sizes.data(), labels.data(), int32_t(labels.size()));
    }

    int32_t m_id = -1;
};

TEST_F(WatchList, IdsCountFromZeroAgainAfterAFlush) {
    EXPECT_EQ(m_id, 0);
    int32_t next = -1;
    ASSERT_EQ(VELA_CreateRecognitionObject(&next), VELA_OK);
    EXPECT_EQ(next, 1);
    VELA_FlushMemory();

    // Nothing answers to the old ids.
    int32_t removed = -1;
    // The call may write to stderr; capturing and discarding the text keeps it out of the test
    // log.
    testing::internal::CaptureStderr();
    EXPECT_EQ(VELA_SvRemoveTemplates(0, nullptr, 0, &removed), VELA_ERROR);
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(add({templateBytes(0)}, {1}), VELA_ERROR);

    ASSERT_EQ(VELA_CreateRecognitionObject(&next), VELA_OK);
    // Ids are handed out from 0 again, and a null out-pointer is refused.
    EXPECT_EQ(next, 0);
    EXPECT_EQ(VELA_CreateRecognitionObject(nullptr), VELA_ERROR);
}

TEST_F(WatchList, TemplatesAreReadBackToBack) {
    // The templates start at offsets 0, 521 and 1042 and mark axes 4, 5 and 6. A template read
    // from the wrong offset would show its 1 at another index or fail its header check.
    ASSERT_EQ(add({templateBytes(4), templateBytes(5), templateBytes(6)}, {40, 50, 60}), VELA_OK);
    const std::vector<vela::GalleryEntry> gallery = vela::findLbpObject(m_id)->m_recog.gallery();
    ASSERT_EQ(gallery.size(), 3u);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(gallery[size_t(i)].label, 40 + 10 * i);
        EXPECT_EQ(gallery[size_t(i)].vector.at<float>(4 + i), 1.0f);
        EXPECT_EQ(cv::sum(gallery[size_t(i)].vector)[0], 1.0);
    }
}

TEST_F(WatchList, ATemplateThatDoesNotFitAddsNothing) {
    ASSERT_EQ(add({templateBytes(0)}, {1}), VELA_OK);
    std::vector<unsigned char> shortCount = templateBytes(2);
    // Byte 8 is the low byte of the count, so this header claims 127 values while the size still
    // says 521.
    shortCount[8] = 127;
    struct Case {
        const char* what;
        std::vector<std::vector<unsigned char>> templates;
        std::vector<int32_t> sizes;
    };
    // Each case pairs a good first template with a bad second one, so the gallery staying {1}
    // shows that an add is all or nothing. A size of 8 is below the 9-byte header.
    const Case cases[] = {
        {"second template of type 7", {templateBytes(1), templateBytes(2, 7)}, {521, 521}},
        {"type 9", {templateBytes(1), templateBytes(2, 9)}, {521, 521}},
        {"127 values", {templateBytes(1), shortCount}, {521, 521}},
        {"a size one byte short", {templateBytes(1), templateBytes(2)}, {521, 520}},
        {"a header cut short", {templateBytes(1), templateBytes(2)}, {521, 8}},
        {"a negative size", {templateBytes(1), templateBytes(2)}, {521, -521}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(add(c.templates, {7, 8}, c.sizes), VELA_ERROR) << c.what;
        EXPECT_EQ(galleryLabels(m_id), std::vector<int>{1}) << c.what;
    }
    const std::vector<unsigned char> one = templateBytes(3);
    const int32_t size = 521, label = 9;
    // A negative count, an unknown id and null labels are each refused without touching the
    // gallery.
    EXPECT_EQ(VELA_SvAddTemplates(m_id, one.data(), &size, &label, -1), VELA_ERROR);
    EXPECT_EQ(VELA_SvAddTemplates(m_id + 5, one.data(), &size, &label, 1), VELA_ERROR);
    EXPECT_EQ(VELA_SvAddTemplates(m_id, one.data(), &size, nullptr, 1), VELA_ERROR);
    EXPECT_EQ(galleryLabels(m_id), std::vector<int>{1});
}

TEST_F(WatchList, RemovalReportsTheLabelsAndTheCount) {
    ASSERT_EQ(add({templateBytes(0), templateBytes(1), templateBytes(2), templateBytes(3)}, {1, 2, 1, 3}), VELA_OK);
    const int32_t absent[] = {4, 9};
    int32_t removed = -1;
    testing::internal::CaptureStderr();
    // The requested labels are echoed to stderr, each followed by two spaces, then a newline.
    // Absent labels are not an error and remove nothing.
    EXPECT_EQ(VELA_SvRemoveTemplates(m_id, absent, 2, &removed), VELA_OK);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "4  9  \n");
    EXPECT_EQ(removed, 0);

    const int32_t one[] = {1};
    testing::internal::CaptureStderr();
    EXPECT_EQ(VELA_SvRemoveTemplates(m_id, one, 1, &removed), VELA_OK);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "1  \n");
    // Both entries labelled 1 go, so the count is 2.
    EXPECT_EQ(removed, 2);
    // The survivors come back as {3, 2}, not in insertion order {2, 3}; this test pins that order.
    EXPECT_EQ(galleryLabels(m_id), (std::vector<int>{3, 2}));

    testing::internal::CaptureStderr();
    EXPECT_EQ(VELA_SvRemoveTemplates(m_id, one, -1, &removed), VELA_ERROR);
    EXPECT_EQ(VELA_SvRemoveTemplates(m_id, one, 1, nullptr), VELA_ERROR);
    testing::internal::GetCapturedStderr();
}

TEST(FaceTemplateFromCrop, NoCropNoTemplate) {
    const vela::RECOG_OBJ_LBP object;
    vela::FaceTemplatePtr t;
    EXPECT_EQ(vela::faceTemplateFromCrop(object, cv::Mat(), t), -2);
    EXPECT_FALSE(t);
}

TEST_F(WatchList, TemplatesOfCropsFindTheirOwnCrops) {
    if (!vela::lbpProjectionAvailable()) GTEST_SKIP() << "models/lbp_projection.bin not built in yet";
    const vela::RECOG_OBJ_LBP maker;
    std::vector<cv::Mat> crops;
    std::vector<std::vector<unsigned char>> serialised;
    for (int i = 0; i < 3; ++i) {
        cv::Mat crop(128, 128, CV_8UC3);
        cv::randu(crop, 0, 256);
        vela::FaceTemplatePtr t;
        ASSERT_EQ(vela::faceTemplateFromCrop(maker, crop, t), 0);
        EXPECT_EQ(t->m_type, 8);
        EXPECT_EQ(t->m_count, 128);
        std::vector<unsigned char> bytes(521);
        int32_t size = 521;
        ASSERT_EQ(vela::serializeFaceTemplate(*t, bytes.data(), size), 0);
        crops.push_back(crop);
        serialised.push_back(bytes);
    }
    ASSERT_EQ(add(serialised, {10, 11, 12}), VELA_OK);
    for (int i = 0; i < 3; ++i) {
        int label = -1;
        double score = -1;
        // Each crop must come back with its own label, scoring 1 within 1e-3 against its own
        // template.
        vela::findLbpObject(m_id)->m_recog.predict(crops[size_t(i)], label, score);
        EXPECT_EQ(label, 10 + i);
        EXPECT_NEAR(score, 1.0, 1e-3);
    }
}

// A quad is x1, y1, x2, y2; the width is ||x2| - |x1||, the height likewise, both taken from (x1,
// y1) and then clipped to the image. Traced: {900, 950, 1100, 1100} gives 200 x 150 from (900,
// 950), cut at 1000 to 100 x 50. The (-10, -10) case starts outside and keeps only the 10 x 10
// from the origin.
TEST(RectangleFromQuad, WidthsFromAbsoluteValuesThenClipped) {
    const cv::Size image(1000, 1000);
    struct Case {
        int32_t quad[4];
        cv::Rect expected;
    };
    const Case cases[] = {
        {{10, 20, 110, 220}, {10, 20, 100, 200}},
        {{-10, -10, 30, 30}, {0, 0, 10, 10}},        // width ||30| - |-10|| = 20
        {{900, 950, 1100, 1100}, {900, 950, 100, 50}},
        {{2000, 0, 2100, 100}, {0, 0, 0, 0}},        // wholly outside
        {{-10, -10, 10, 10}, {0, 0, 0, 0}},          // width 0
        {{INT_MIN, 0, INT_MAX, 10}, {0, 0, 0, 0}},   // no overflow
        {{0, 0, INT_MIN, INT_MIN}, {0, 0, 1000, 1000}},
    };
    for (const Case& c : cases) EXPECT_EQ(vela::rectangleFromQuad(c.quad, image), c.expected) << c.quad[0];
}

TEST_F(WatchList, PredictAnswersMinusOneWhereNoFaceCanBeCut) {
    ASSERT_EQ(add({templateBytes(0)}, {7}), VELA_OK);
    const cv::Mat colour(200, 300, CV_8UC3, cv::Scalar::all(100));
    const cv::Mat deep(200, 300, CV_16UC3, cv::Scalar::all(100));
    const cv::Mat fourChannels(200, 300, CV_8UC4, cv::Scalar::all(100));
    const cv::Mat real(200, 300, CV_32FC1, cv::Scalar::all(100));
    // Two quads: the first starts at x 400, right of the 300-wide image, and the second starts at
    // y 300, below the 200-high image.
    const int32_t outside[] = {400, 10, 500, 110, 10, 300, 110, 400};
    const int32_t inside[] = {10, 10, 110, 110};
    struct Case {
        const char* what;
        const cv::Mat* image;
        const int32_t* rectangles;
        int32_t count;
    };
    // Every case still succeeds with one -1 label and one -1 score per rectangle. Even with no
    // rectangles, both arrays are handed out non-null and must be released.
    const Case cases[] = {
        {"rectangles outside the image", &colour, outside, 2},
        {"a 16-bit image", &deep, inside, 1},
        {"a 4-channel image", &fourChannels, inside, 1},
        {"a float image", &real, inside, 1},
        {"no rectangles", &colour, nullptr, 0},
    };
    for (const Case& c : cases) {
        int32_t* labels = nullptr;
        float* scores = nullptr;
        ASSERT_EQ(VELA_SvPredict(m_id, c.image, c.rectangles, c.count, &labels, &scores), VELA_OK) << c.what;
        ASSERT_NE(labels, nullptr) << c.what;
        ASSERT_NE(scores, nullptr) << c.what;
        for (int32_t i = 0; i < c.count; ++i) {
            EXPECT_EQ(labels[i], -1) << c.what;
            EXPECT_EQ(scores[i], -1.0f) << c.what;
        }
        EXPECT_EQ(VELA_SvDestroyVectors(&labels, &scores), VELA_OK);
    }

    int32_t* labels = nullptr;
    float* scores = nullptr;
    EXPECT_EQ(VELA_SvPredict(m_id, &colour, inside, -1, &labels, &scores), VELA_ERROR);
    EXPECT_EQ(VELA_SvPredict(m_id + 1, &colour, inside, 1, &labels, &scores), VELA_ERROR);
    EXPECT_EQ(VELA_SvPredict(m_id, nullptr, inside, 1, &labels, &scores), VELA_ERROR);
    EXPECT_EQ(labels, nullptr);
    EXPECT_EQ(scores, nullptr);
}

TEST_F(WatchList, DetectOnAPictureWithoutFacesHandsOutEmptyResults) {
    ASSERT_EQ(add({templateBytes(0)}, {7}), VELA_OK);
    const cv::Mat plain(240, 320, CV_8UC3, cv::Scalar(90, 120, 150));
    // A non-null pointer the test can recognise; finding no face must overwrite it with NULL.
    int32_t* rectangles = reinterpret_cast<int32_t*>(&m_id);  // must become NULL
    int32_t count = -5;
    int32_t* labels = nullptr;
    float* scores = nullptr;
    ASSERT_EQ(VELA_SvDetect(m_id, &plain, &rectangles, &count, &labels, &scores), VELA_OK);
    // The count goes from -5 to 0, yet the label and score arrays are still handed out.
    EXPECT_EQ(count, 0);
    EXPECT_EQ(rectangles, nullptr);
    EXPECT_NE(labels, nullptr);
    EXPECT_NE(scores, nullptr);
    EXPECT_EQ(VELA_SvDestroyVectors(&labels, &scores), VELA_OK);
}

TEST_F(WatchList, DetectWithAnUnknownIdHandsOutNothing) {
    const cv::Mat plain(240, 320, CV_8UC3, cv::Scalar(90, 120, 150));
    // Every output points at sentinel, so the checks below show that no refused call touched them.
    int32_t sentinel = 0;
    int32_t* rectangles = &sentinel;
    int32_t count = -5;
    int32_t* labels = &sentinel;
    float* scores = reinterpret_cast<float*>(&sentinel);
    EXPECT_EQ(VELA_SvDetect(m_id + 1, &plain, &rectangles, &count, &labels, &scores), VELA_ERROR);
    EXPECT_EQ(VELA_SvDetect(m_id, nullptr, &rectangles, &count, &labels, &scores), VELA_ERROR);
    EXPECT_EQ(VELA_SvDetect(m_id, &plain, &rectangles, nullptr, &labels, &scores), VELA_ERROR);
    EXPECT_EQ(rectangles, &sentinel);
    EXPECT_EQ(count, -5);
    EXPECT_EQ(labels, &sentinel);
    EXPECT_EQ(scores, reinterpret_cast<float*>(&sentinel));
}

TEST_F(WatchList, AnObjectInUseOutlivesAFlush) {
    ASSERT_EQ(add({templateBytes(0)}, {7}), VELA_OK);
    // The shared pointer keeps the object alive; the flush drops it from the registry but not this
    // reference.
    const std::shared_ptr<vela::RECOG_OBJ_LBP> inUse = vela::findLbpObject(m_id);
    ASSERT_TRUE(inUse);
    VELA_FlushMemory();
    EXPECT_FALSE(vela::findLbpObject(m_id));
    // The call still holding it works on.
    cv::Mat query = cv::Mat::zeros(1, 128, CV_32F);
    query.at<float>(0) = 1;
    EXPECT_EQ(inUse->m_recog.predict(query), 7);
    EXPECT_EQ(inUse->m_type, 8);
}

}  // namespace
