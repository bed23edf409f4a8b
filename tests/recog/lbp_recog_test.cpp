/*
 * Tests LBPRecog. It stores labelled vectors and answers a query with the label of the most
 * similar one, and it removes labels by moving the last entry into each gap. Argument errors are
 * reported as cv::Exception, and predictions keep working while other threads change the gallery.
 * It turns crops into a 14 x 14 grid of 59-bin LBP histograms and projects them to a 128-value
 * unit vector. Ready vectors are stored as given, while 8-bit images are treated as face crops and
 * described first.
 */
#include <atomic>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

#include "features/lbp.h"
#include "recog/lbp_projection.h"
#include "recog/lbp_recog.h"
#include "support/test_support.h"

namespace {

using vela::LBPRecog;

// A 1 x 128 unit vector along `axis`.
cv::Mat axisVector(int axis) {
    cv::Mat v = cv::Mat::zeros(1, 128, CV_32F);
    v.at<float>(axis) = 1;
    return v;
}

std::vector<int> labelsOf(const LBPRecog& recog) {
    std::vector<int> labels;
    for (const vela::GalleryEntry& e : recog.gallery()) labels.push_back(e.label);
    return labels;
}

// With no gallery, both predict forms answer -1, and the out-parameter form also sets confidence
// to -1.
TEST(LBPRecog, EmptyGalleryAnswersMinusOne) {
    LBPRecog recog;
    int label = 0;
    double confidence = 0;
    recog.predict(axisVector(0), label, confidence);
    EXPECT_EQ(label, -1);
    EXPECT_EQ(confidence, -1);
    EXPECT_EQ(recog.predict(axisVector(0)), -1);
    EXPECT_EQ(recog.templateCount(), 0);
}

TEST(LBPRecog, BestSimilarityWinsAndTheFirstOfEqualMaximaAnswers) {
    LBPRecog recog;
    // Labels 3 and 5 hold the same vector, so the earlier entry, label 3, must win the tie.
    std::vector<cv::Mat> vectors{axisVector(1), axisVector(0), axisVector(0), axisVector(2)};
    recog.train(vectors, std::vector<int>{9, 3, 5, 7});
    int label = 0;
    double confidence = 0;
    recog.predict(axisVector(0), label, confidence);
    EXPECT_EQ(label, 3);
    EXPECT_FLOAT_EQ(confidence, 1.0);
    recog.predict(axisVector(2), label, confidence);
    EXPECT_EQ(label, 7);

    // A query at 60 degrees to axis 1 and orthogonal to the rest.
    cv::Mat between = axisVector(1) * 0.5f;
    between.at<float>(5) = std::sqrt(0.75f);
    // cos 60 degrees = 0.5 gives 1 - sqrt(0.25) = 0.5, above the 1 - sqrt(0.5) of the orthogonal
    // entries.
    recog.predict(between, label, confidence);
    EXPECT_EQ(label, 9);
    EXPECT_NEAR(confidence, 1 - std::sqrt(0.25), 1e-6);
}

TEST(LBPRecog, RemovingALabelSwapsTheLastEntryIn) {
    LBPRecog recog;
    std::vector<cv::Mat> vectors{axisVector(10), axisVector(20), axisVector(11), axisVector(30)};
    // Trace: [1, 2, 1, 3]; the last entry (3) moves into slot 0 giving [3, 2, 1], then the
    // remaining 1 is last and is dropped, leaving [3, 2]. removeLabels returns the 2 entries
    // removed.
    recog.train(vectors, std::vector<int>{1, 2, 1, 3});
    const int doomed[] = {1};
    EXPECT_EQ(recog.removeLabels(doomed, 1), 2);
    EXPECT_EQ(labelsOf(recog), (std::vector<int>{3, 2}));
    EXPECT_EQ(recog.templateCount(), 2);
    // Survivors keep their vectors.
    EXPECT_EQ(recog.gallery()[0].vector.at<float>(30), 1.0f);
    EXPECT_EQ(recog.gallery()[1].vector.at<float>(20), 1.0f);

    const int absent[] = {4, 9};
    EXPECT_EQ(recog.removeLabels(absent, 2), 0);
    // A null label list removes nothing even with a count of 3.
    EXPECT_EQ(recog.removeLabels(nullptr, 3), 0);
    EXPECT_EQ(recog.templateCount(), 2);
}

TEST(LBPRecog, TrainReplacesUpdateAppendsAndFloatRowsAreStoredAsGiven) {
    LBPRecog recog;
    // train replaces the gallery and update appends to it; an empty update changes nothing.
    recog.train(std::vector<cv::Mat>{axisVector(0)}, std::vector<int>{1});
    recog.update(std::vector<cv::Mat>{}, std::vector<int>{});  // nothing
    // Not a unit vector: stored without projection or normalisation.
    const std::vector<std::vector<float>> raw{{3.0f, 4.0f}};
    recog.update(raw, std::vector<int>{2});
    EXPECT_EQ(labelsOf(recog), (std::vector<int>{1, 2}));
    const cv::Mat stored = recog.gallery()[1].vector;
    ASSERT_EQ(stored.size(), cv::Size(2, 1));
    EXPECT_EQ(stored.at<float>(0), 3.0f);
    EXPECT_EQ(stored.at<float>(1), 4.0f);
    // Labels are read in row-major order whatever their shape.
    recog.train(std::vector<cv::Mat>{axisVector(0), axisVector(1)}, cv::Mat((cv::Mat_<int>(2, 1) << 8, 6)));
    // The second train replaced the earlier entries 1 and 2 entirely.
    EXPECT_EQ(labelsOf(recog), (std::vector<int>{8, 6}));
    // A vector of another length is never the answer.
    recog.update(std::vector<cv::Mat>{cv::Mat::ones(1, 64, CV_32F)}, std::vector<int>{4});
    // The 64-value entry is passed over, and the entry holding axis 1 still answers.
    EXPECT_EQ(recog.predict(axisVector(1)), 6);
}

TEST(LBPRecog, TrainArgumentErrorsCarryTheirCodesAndTexts) {
    const std::vector<cv::Mat> five(5, axisVector(0));
    const cv::Mat single = axisVector(0);
    struct Case {
        const char* what;
        std::function<void(LBPRecog&)> call;
        int code;
        const char* text;
    };
    // In the float-labels text, 4 and 5 are OpenCV's type codes for CV_32S and CV_32F.
    const Case cases[] = {
        {"a single matrix", [&](LBPRecog& r) { r.train(single, std::vector<int>{1}); }, cv::Error::StsBadArg,
         "The images are expected as InputArray::STD_VECTOR_MAT (a std::vector<Mat>) or "
         "_InputArray::STD_VECTOR_VECTOR (a std::vector< vector<...> >)."},
        {"no samples", [&](LBPRecog& r) { r.train(std::vector<cv::Mat>{}, std::vector<int>{}); },
         cv::Error::StsUnsupportedFormat,
         "Empty training data was given. You'll need more than one sample to learn a model."},
        {"float labels", [&](LBPRecog& r) { r.train(five, std::vector<float>(5, 1.0f)); },
         cv::Error::StsUnsupportedFormat, "Labels must be given as integer (CV_32SC1). Expected 4, but was 5."},
        {"five samples, four labels", [&](LBPRecog& r) { r.train(five, std::vector<int>(4, 1)); },
         cv::Error::StsBadArg,
         "The number of samples (src) must equal the number of labels (labels). Was len(samples)=5, "
         "len(labels)=4."},
        {"update with four labels", [&](LBPRecog& r) { r.update(five, std::vector<int>(4, 1)); },
         cv::Error::StsBadArg,
         "The number of samples (src) must equal the number of labels (labels). Was len(samples)=5, "
         "len(labels)=4."},
    };
    // Each case starts from a one-entry gallery so the test can check afterwards that the refused
    // call left it untouched.
    for (const Case& c : cases) {
        LBPRecog recog;
        recog.train(std::vector<cv::Mat>{axisVector(3)}, std::vector<int>{42});
        try {
            c.call(recog);
            ADD_FAILURE() << c.what << ": no error";
        } catch (const cv::Exception& e) {
            EXPECT_EQ(e.code, c.code) << c.what;
            EXPECT_EQ(e.err, c.text) << c.what;
            // The update case also reports _train, so update's checks are raised there too.
            EXPECT_EQ(e.func, "_train") << c.what;
        }
        // Argument errors change nothing.
        EXPECT_EQ(labelsOf(recog), std::vector<int>{42}) << c.what;
    }
}

TEST(LBPRecog, AFailedPredictionDoesNotKeepWritersWaiting) {
    LBPRecog recog;
    recog.train(std::vector<cv::Mat>{axisVector(0)}, std::vector<int>{1});
    // An empty 8-bit image is taken for a face crop, whose description fails.
    EXPECT_THROW(recog.predict(cv::Mat(0, 0, CV_8UC1)), cv::Exception);
    const int doomed[] = {1};
    EXPECT_EQ(recog.removeLabels(doomed, 1), 1);  // would wait for ever if the count leaked
}

TEST(LBPRecog, PredictionsRunBesideGalleryChanges) {
    LBPRecog recog;
    recog.train(std::vector<cv::Mat>{axisVector(0)}, std::vector<int>{1});
    std::atomic<bool> writing{true};
    std::atomic<int> wrongAnswers{0}, answers{0};
    std::vector<std::thread> readers;
    // Axis 0 with label 1 is never removed, so any other answer would mean a reader saw a gallery
    // in the middle of a change.
    for (int t = 0; t < 2; ++t)
        readers.emplace_back([&] {
            while (writing) {
                int label = 0;
                double confidence = 0;
                recog.predict(axisVector(0), label, confidence);
                if (label != 1 || confidence != 1.0) ++wrongAnswers;
                ++answers;
            }
        });
    while (answers < 10) std::this_thread::yield();  // the writers below meet running predictions
    // Each round appends an entry and removes it again, so the gallery ends with its single
    // starting entry.
    for (int round = 0; round < 3; ++round) {
        recog.update(std::vector<cv::Mat>{axisVector(round + 1)}, std::vector<int>{100 + round});
        const int doomed[] = {100 + round};
        recog.removeLabels(doomed, 1);
    }
    writing = false;
    for (std::thread& t : readers) t.join();
    EXPECT_EQ(wrongAnswers, 0);
    EXPECT_EQ(recog.templateCount(), 1);
}

TEST(LBPRecog, SpatialHistogramIs14By14CellsOf9By9Labels) {
    cv::Mat crop(128, 128, CV_8UC3);
    // Seeding the global generator makes the crop, and with it the expected counts, the same on
    // every run.
    cv::theRNG().state = 12345;
    cv::randu(crop, 0, 256);
    cv::GaussianBlur(crop, crop, cv::Size(3, 3), 1);  // some flat neighbourhoods for the tie rule
    LBPRecog recog;
    const cv::Mat histogram = recog.spatialHistogram(crop);
    // 11564 = 14 * 14 cells * 59 bins.
    ASSERT_EQ(histogram.size(), cv::Size(11564, 1));
    ASSERT_EQ(histogram.type(), CV_32FC1);

    // Counted by hand from the label image.
    cv::Mat labels;
    vela::CLBP::lbp(crop, labels);
    // The label image is one pixel smaller on each side: 128 - 2 = 126 = 14 * 9.
    ASSERT_EQ(labels.size(), cv::Size(126, 126));
    std::vector<float> expected(11564, 0.0f);
    // Each label adds 1/81, so a full 9 x 9 cell sums to 1; its bin index is (cell row * 14 + cell
    // column) * 59 + label.
    for (int y = 0; y < 126; ++y)
        for (int x = 0; x < 126; ++x) expected[size_t(((y / 9) * 14 + x / 9) * 59 + labels.at<uchar>(y, x))] += 1.0f / 81;
    for (int i = 0; i < 11564; ++i) ASSERT_NEAR(histogram.at<float>(i), expected[size_t(i)], 1e-5) << i;

    // One more row and column of labels still makes 9 x 9 cells; the extra labels are ignored.
    cv::Mat larger(129, 129, CV_8UC3);
    cv::randu(larger, 0, 256);
    // The new pixels in row and column 128 only affect label row and column 126, past the 126
    // labels the cells use.
    crop.copyTo(larger(cv::Rect(0, 0, 128, 128)));
    EXPECT_EQ(cv::norm(recog.spatialHistogram(larger), histogram, cv::NORM_INF), 0);
}

TEST(LBPRecog, ExtractProjectsTheHistogramToAUnitVector) {
    cv::Mat crop(128, 128, CV_8UC1);
    cv::randu(crop, 0, 256);
    LBPRecog recog;
    // Without the built-in projection, extract must refuse with that message, and the test stops
    // there.
    if (!vela::lbpProjectionAvailable()) {
        vela_test::expectCvError([&] { recog.extract(crop); }, "is not built into this library");
        GTEST_SKIP() << "models/lbp_projection.bin not built in yet: only the refusal was checked";
    }
    const cv::Mat v = recog.extract(crop);
    ASSERT_EQ(v.size(), cv::Size(128, 1));
    ASSERT_EQ(v.type(), CV_32FC1);
    EXPECT_NEAR(cv::norm(v), 1.0, 1e-5);
    // The histogram row is taken as it is.
    EXPECT_EQ(cv::norm(recog.extract(recog.spatialHistogram(crop)), v, cv::NORM_INF), 0);
    // A crop predicts the label of its own vector with similarity 1.
    recog.train(std::vector<cv::Mat>{axisVector(0), crop}, std::vector<int>{1, 2});
    int label = 0;
    double confidence = 0;
    recog.predict(crop, label, confidence);
    EXPECT_EQ(label, 2);
    EXPECT_NEAR(confidence, 1.0, 1e-3);
}

TEST(LBPRecog, NoCropObjectOrNoImageGivesNoCrop) {
    LBPRecog recog;
    const vela::ImageSource source(cv::Mat(200, 200, CV_8UC3, cv::Scalar::all(128)));
    EXPECT_TRUE(recog.cropFace(source).empty());
    EXPECT_TRUE(recog.cropFromBox(source, cv::Rect(10, 10, 100, 100)).empty());
    // Before setCropSize both crop calls return empty even for a valid image; afterwards an empty
    // image still gives an empty crop.
    recog.setCropSize(cv::Size(128, 128));
    EXPECT_TRUE(recog.cropFace(vela::ImageSource(cv::Mat())).empty());
    EXPECT_TRUE(recog.cropFromBox(vela::ImageSource(cv::Mat()), cv::Rect(10, 10, 100, 100)).empty());
    EXPECT_EQ(recog.grid(), cv::Size(14, 14));
}

}  // namespace
