// The learned checks on real photographs of the shared data's test split (skipped when the data is
// absent): sunglasses end in glasses class 3 with all four class-3 bits, clear glasses in class 1
// or 2, no glasses in class 0; good frontal portraits pass every learned check. Eye centres are
// the sets' own annotations (300-W 68 points, FRL pupils, selfie clicks), given as the caller
// would give them; the photograph is first scaled so the eyes are 100 pixels apart, the size the
// analysis looks for.
#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "core/pyramid.h"
#include "crop/face_crop.h"
#include "quality/analysis.h"
#include "quality/glasses.h"
#include "support/test_support.h"
#include "vela/vela.h"

namespace vela {
namespace {

struct Photo {
    const char* path;  // below the shared data folder
    cv::Point2f eyeA, eyeB;
};

// The photograph scaled so the eyes are 100 pixels apart, and the eyes in it.
cv::Mat scaledPhoto(const std::string& dataDir, const Photo& photo, cv::Point& eyeA, cv::Point& eyeB) {
    const cv::Mat image = cv::imread(dataDir + "/" + photo.path, cv::IMREAD_COLOR);
    if (image.empty()) return image;
    const double scale = 100.0 / cv::norm(photo.eyeA - photo.eyeB);
    cv::Mat scaled;
    cv::resize(image, scaled, cv::Size(), scale, scale, scale > 1 ? cv::INTER_LINEAR : cv::INTER_AREA);
    eyeA = cv::Point(roundEven(photo.eyeA.x * scale), roundEven(photo.eyeA.y * scale));
    eyeB = cv::Point(roundEven(photo.eyeB.x * scale), roundEven(photo.eyeB.y * scale));
    return scaled;
}

int glassesClassOf(const std::string& dataDir, const Photo& photo, AnalysisResults& results) {
    cv::Point eyeA, eyeB;
    const cv::Mat image = scaledPhoto(dataDir, photo, eyeA, eyeB);
    if (image.empty()) return -2;
    const ImageSource source(image);
    results.m_faceRect = clipRect(faceBoxFromEyes(eyeA, eyeB), image);
    loadGlassesModel();
    GlassesClass verdict;
    classifyGlasses(verdict, source, results);
    return verdict.m_class;
}

TEST(LearnedPhotos, SunglassesEndInClassThreeWithAllItsBits) {
    VELA_REQUIRE_SHARED_DATA(dir);
    const Photo photos[] = {
        {"selfies_sunglasses/selfies-sunglasses/selfies_2/images_542.jpeg", {150, 88}, {117, 79}},
        {"selfies_sunglasses/selfies-sunglasses/selfies_2/images_587.jpeg", {107, 55}, {72, 59}},
        {"selfies_sunglasses/selfies-sunglasses/selfies_3/images_243.jpeg", {136, 78}, {92, 81}},
    };
    for (const Photo& photo : photos) {
        AnalysisResults results;
        EXPECT_EQ(glassesClassOf(dir, photo, results), 3) << photo.path;
        EXPECT_EQ(results.m_flagsC & (FC_GLASSES | FC_GLASSES_HEAVY | FC_FEATURE_NOT_FOUND),
                  uint32_t(FC_GLASSES | FC_GLASSES_HEAVY | FC_FEATURE_NOT_FOUND))
            << photo.path;
        EXPECT_TRUE(results.m_flagsA & FA_EYES_UNRELIABLE) << photo.path;
    }
}

TEST(LearnedPhotos, ClearGlassesEndInClassOneOrTwo) {
    VELA_REQUIRE_SHARED_DATA(dir);
    const Photo photos[] = {
        {"300w_afw_helen/afw/afw/2233672250_1.jpg", {163.4f, 87.4f}, {111.4f, 92.8f}},
        {"300w_afw_helen/afw/afw/2803423910_1.jpg", {161.8f, 88.3f}, {102.8f, 88.0f}},
        {"300w_afw_helen/helen/trainset/20315024_1.jpg", {151.4f, 90.4f}, {96.6f, 94.4f}},
    };
    for (const Photo& photo : photos) {
        AnalysisResults results;
        const int glassesClass = glassesClassOf(dir, photo, results);
        EXPECT_TRUE(glassesClass == 1 || glassesClass == 2) << photo.path << ": class " << glassesClass;
        EXPECT_TRUE(results.m_flagsC & FC_GLASSES) << photo.path;
        EXPECT_FALSE(results.m_flagsC & FC_FEATURE_NOT_FOUND) << photo.path;
    }
}

const Photo kGoodFrontal[] = {
    {"frl_london_set/neutral_front/027_03.jpg", {452.1f, 330.7f}, {341.9f, 330.7f}},
    {"frl_london_set/neutral_front/029_03.jpg", {452.1f, 357.3f}, {339.6f, 359.7f}},
    {"frl_london_set/neutral_front/036_03.jpg", {454.5f, 347.3f}, {347.3f, 344.9f}},
};

TEST(LearnedPhotos, NoGlassesEndInClassZero) {
    VELA_REQUIRE_SHARED_DATA(dir);
    for (const Photo& photo : kGoodFrontal) {
        AnalysisResults results;
        EXPECT_EQ(glassesClassOf(dir, photo, results), 0) << photo.path;
        EXPECT_EQ(results.m_flagsC, 0u) << photo.path;
    }
}

TEST(LearnedPhotos, GoodFrontalPortraitsPassEveryLearnedCheck) {
    VELA_REQUIRE_SHARED_DATA(dir);
    for (const Photo& photo : kGoodFrontal) {
        cv::Point eyeA, eyeB;
        cv::Mat image = scaledPhoto(dir, photo, eyeA, eyeB);
        ASSERT_FALSE(image.empty()) << photo.path;
        ImageAnalysisResult record{};
        record.eyeAX = eyeA.x;
        record.eyeAY = eyeA.y;
        record.eyeBX = eyeB.x;
        record.eyeBY = eyeB.y;
        ASSERT_EQ(VELA_RunImageAnalysisMat(&image, &record, 0), VELA_OK) << photo.path;
        EXPECT_EQ(record.poseFrontal, 1) << photo.path;
        EXPECT_EQ(record.glasses, 0) << photo.path;
        EXPECT_EQ(record.eyeStateA0 | record.eyeStateA2 | record.eyeStateB0 | record.eyeStateB2, 0) << photo.path;
        EXPECT_EQ(record.eyeSideTrained | record.eyeSideMirrored | record.redPupil, 0) << photo.path;
        EXPECT_GT(record.textureScore, 0.7f) << photo.path;
    }
}

}  // namespace
}  // namespace vela
