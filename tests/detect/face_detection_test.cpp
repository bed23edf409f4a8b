/*
 * Checks the face-candidate stage: the brightening lookup, the minimum face size, the merging of
 * near-duplicate rectangles, the grey and red search images and the cascade runs over them.
 * ensureDetectionModels fills cascade A at once, while cascade B stays empty until
 * detectFaceCandidates meets an image on which A finds nothing. The last two tests run searches
 * from several threads on one model set and require exactly the rectangles of a single-threaded
 * run.
 */
#include <thread>

#include <opencv2/imgproc.hpp>

#include "detect/face_detection.h"
#include "detect/detect_fixtures.h"
#include "support/test_support.h"

using namespace vela;

using detect_test::astronautScaled;
using detect_test::coversAstronautFace;

// A 0..255 ramp is copied into a 256-pixel view one pixel in from the edges of a larger matrix, so
// brighten must honour the view's offset and row step. It must keep 0 and 255 fixed, map 128 to
// 189, never lower a value and never reverse the order of two values.
TEST(Brighten, LiftsDarkAndMiddleTonesKeepingTheEnds) {
    cv::Mat ramp(1, 256, CV_8U);
    for (int v = 0; v < 256; ++v) ramp.at<uint8_t>(0, v) = uint8_t(v);
    cv::Mat parent(3, 258, CV_8U, cv::Scalar(7));
    cv::Mat view = parent(cv::Rect(1, 1, 256, 1));  // works in place on a view
    ramp.copyTo(view);
    brighten(view);
    EXPECT_EQ(view.at<uint8_t>(0, 0), 0);
    EXPECT_EQ(view.at<uint8_t>(0, 128), 189);
    EXPECT_EQ(view.at<uint8_t>(0, 255), 255);
    for (int v = 1; v < 256; ++v) {
        EXPECT_GE(view.at<uint8_t>(0, v), view.at<uint8_t>(0, v - 1)) << v;
        EXPECT_GE(view.at<uint8_t>(0, v), v) << v;
    }
    // Row 0 and column 0 of row 1 both lie outside the view, so both must keep the fill value 7.
    EXPECT_EQ(parent.at<uint8_t>(0, 5), 7);  // the parent outside the view is untouched
    EXPECT_EQ(parent.at<uint8_t>(1, 0), 7);
    cv::Mat colour(2, 2, CV_8UC3);
    // Only single-channel 8-bit input is accepted; a three-channel matrix raises an OpenCV error
    // naming the failed check.
    vela_test::expectCvError([&] { brighten(colour); }, "image.type() == CV_8UC1");
}

// With a zero request the minimum is 12 % of the shorter side, raised to 160: 0.12 x 800 = 96
// becomes 160, while 0.12 x 1500 = 180 is kept. A non-zero request is returned unchanged, whatever
// the image size.
TEST(MinimumFaceSize, TwelvePercentOfTheShorterSideButAtLeast160) {
    struct Case {
        cv::Size image, requested, expected;
    };
    const Case cases[] = {
        {{1000, 800}, {0, 0}, {160, 160}},    // 96 -> the floor
        {{2000, 1500}, {0, 0}, {180, 180}},   // 180
        {{1500, 2000}, {0, 0}, {180, 180}},   // portrait orientation: the shorter side counts
        {{1334, 1334}, {0, 0}, {160, 160}},   // 160.08
        {{1400, 3000}, {0, 0}, {168, 168}},   // 168
        {{640, 480}, {50, 50}, {50, 50}},     // the face-location minimum is used as given
    };
    for (const Case& c : cases)
        EXPECT_EQ(minimumFaceSize(c.image, c.requested), c.expected) << c.image << " " << c.requested;
}

// A later rectangle goes when its intersection with an earlier kept one is more than 80 % of each
// area. The 9 x 10 twin shares 90 pixels, 90 % of 100 and 100 % of 90, so it goes; at a shift of
// two the share is 80 of 100, not more, so both stay.
TEST(MergeDuplicateCandidates, DropsLaterRectanglesCoveringMoreThan80PercentOfBoth) {
    struct Case {
        const char* what;
        std::vector<cv::Rect> in, out;
    };
    const cv::Rect a(0, 0, 10, 10);
    const Case cases[] = {
        {"shifted by one: overlap 90 % of both", {a, {1, 0, 10, 10}}, {a}},
        {"shifted by two: exactly 80 % is not more", {a, {2, 0, 10, 10}}, {a, {2, 0, 10, 10}}},
        {"small inside large: 100 % of the small, 25 % of the large", {{0, 0, 20, 20}, {5, 5, 10, 10}},
         {{0, 0, 20, 20}, {5, 5, 10, 10}}},
        {"a near twin (9 x 10 inside 10 x 10) is dropped", {a, {0, 0, 9, 10}}, {a}},
        {"the later duplicate goes, the order of the rest stays",
         {{50, 50, 10, 10}, a, {51, 50, 10, 10}, {0, 1, 10, 10}},
         {{50, 50, 10, 10}, a}},
        {"touching edges do not overlap", {a, {10, 0, 10, 10}}, {a, {10, 0, 10, 10}}},
    };
    // In the order case (51, 50) duplicates the first rectangle and (0, 1) duplicates a, each at
    // 90 %, so only the first two remain, in their input order.
    for (const Case& c : cases) {
        std::vector<cv::Rect> candidates = c.in;
        mergeDuplicateCandidates(candidates);
        EXPECT_EQ(candidates, c.out) << c.what;
    }
    // Areas beyond 32 bits: two 60000 x 60000 twins still merge.
    std::vector<cv::Rect> huge{{0, 0, 60000, 60000}, {1, 1, 60000, 60000}};
    // Each area is 3.6e9, past the 32-bit range, and the 59999 x 59999 intersection is still over
    // 80 % of both, so the pair only merges if the area arithmetic does not overflow.
    mergeDuplicateCandidates(huge);
    EXPECT_EQ(huge.size(), 1u);
}

// For 8-bit colour with red asked for, detectionImages returns grey, brightened grey, red and
// brightened red; without red only the two grey images. The expected images are built here with
// OpenCV's conversion, the third BGR channel and a lookup through kBrightenTable, and must match
// pixel for pixel.
TEST(DetectionImages, GreyBrightenedGreyRedAndBrightenedRed) {
    // A view with an odd width inside a larger image: rows are not contiguous.
    cv::Mat parent(31, 47, CV_8UC3);
    cv::randu(parent, 0, 256);
    const cv::Mat colour = parent(cv::Rect(3, 2, 37, 23));
    const std::vector<cv::Mat> withRed = detectionImages(colour, true);
    ASSERT_EQ(withRed.size(), 4u);
    cv::Mat grey, red, brightGrey, brightRed;
    cv::cvtColor(colour, grey, cv::COLOR_BGR2GRAY);
    cv::extractChannel(colour, red, 2);
    // A header over the exported table; the const_cast only satisfies the Mat constructor, and LUT
    // only reads it.
    const cv::Mat table(1, 256, CV_8U, const_cast<uint8_t*>(kBrightenTable));
    cv::LUT(grey, table, brightGrey);
    cv::LUT(red, table, brightRed);
    const cv::Mat expected[] = {grey, brightGrey, red, brightRed};
    for (int k = 0; k < 4; ++k) {
        ASSERT_EQ(withRed[k].type(), CV_8UC1);
        EXPECT_EQ(cv::norm(withRed[k], expected[k], cv::NORM_INF), 0) << k;
    }
    EXPECT_EQ(detectionImages(colour, false).size(), 2u);

    // Single-channel 8-bit input yields one image that shares the input's pixel buffer, with no
    // brightened or red version.
    cv::Mat singleGrey(4, 5, CV_8UC1, cv::Scalar(9));
    const std::vector<cv::Mat> greyOnly = detectionImages(singleGrey, true);
    ASSERT_EQ(greyOnly.size(), 1u);
    EXPECT_EQ(greyOnly[0].data, singleGrey.data);  // used as it is, not brightened

    // Float, four-channel and empty matrices yield no search images rather than an error.
    EXPECT_TRUE(detectionImages(cv::Mat(4, 5, CV_32FC1, cv::Scalar(1)), true).empty());
    EXPECT_TRUE(detectionImages(cv::Mat(4, 5, CV_8UC4, cv::Scalar(1)), true).empty());
    EXPECT_TRUE(detectionImages(cv::Mat(), true).empty());
}

// runCascade appends to its output without clearing it, so the preset rectangle must survive a run
// with an unloaded cascade.
TEST(RunCascade, AnEmptyCascadeFindsNothing) {
    CascadeClassifierEx empty;
    std::vector<cv::Rect> found{{1, 2, 3, 4}};
    runCascade(empty, cv::Mat(200, 200, CV_8UC1, cv::Scalar(128)), cv::Size(50, 50), found);
    EXPECT_EQ(found.size(), 1u);  // appended nothing
}

TEST(DetectFaceCandidates, CascadeBIsLoadedOnlyWhenCascadeAFindsNothing) {
    const cv::Mat portrait = astronautScaled(2.0);
    REQUIRE_ASTRONAUT(portrait);
    FaceDetectionModels models;
    ensureDetectionModels(models);
    ASSERT_FALSE(models.cascadeA.empty());
    EXPECT_TRUE(models.cascadeB.empty());

    std::vector<cv::Rect> candidates;
    // A zero requested size means the analysis minimum; here 0.12 x 1024 is below the floor, so no
    // candidate may be narrower than 160.
    const int count = detectFaceCandidates(models, ImageSource(portrait), candidates, true, cv::Size());
    EXPECT_EQ(count, int(candidates.size()));
    EXPECT_TRUE(std::any_of(candidates.begin(), candidates.end(),
                            [](const cv::Rect& r) { return coversAstronautFace(r, 2.0); }));
    for (const cv::Rect& r : candidates) EXPECT_GE(r.width, 160);  // 0.12 * 1024 < 160
    EXPECT_TRUE(models.cascadeB.empty()) << "cascade A found faces, so B must not be loaded";

    // Other types than 8-bit grey and colour give nothing and do not wake cascade B.
    cv::Mat asFloat;
    portrait.convertTo(asFloat, CV_32F);
    // Unsupported types return 0 before any cascade runs, so they cannot trigger the load of
    // cascade B.
    EXPECT_EQ(detectFaceCandidates(models, ImageSource(asFloat), candidates, true, cv::Size()), 0);
    EXPECT_EQ(detectFaceCandidates(models, ImageSource(cv::Mat()), candidates, true, cv::Size()), 0);
    EXPECT_TRUE(models.cascadeB.empty());

    // A flat image: A finds nothing anywhere, so B is loaded and run (and finds nothing either).
    const cv::Mat flat(600, 800, CV_8UC3, cv::Scalar(90, 120, 150));
    // A uniform colour gives no response from A on any search image, the one case that loads and
    // runs B.
    EXPECT_EQ(detectFaceCandidates(models, ImageSource(flat), candidates, true, cv::Size()), 0);
    EXPECT_TRUE(candidates.empty());
    EXPECT_FALSE(models.cascadeB.empty());
}

TEST(DetectFaceCandidates, TheMinimumSizeDecidesWhetherASmallFaceIsSeen) {
    // At factor 0.7 the face is about 70 pixels: found with the face-location minimum of 50,
    // not by the analysis, which looks for faces of 160 pixels and more.
    const cv::Mat small = astronautScaled(0.7);
    REQUIRE_ASTRONAUT(small);
    const std::vector<cv::Rect> located = faceCandidates(small, false, cv::Size(50, 50));
    EXPECT_TRUE(std::any_of(located.begin(), located.end(),
                            [](const cv::Rect& r) { return coversAstronautFace(r, 0.7); }));
    for (const cv::Rect& r : located) EXPECT_GE(r.width, 50);
    EXPECT_TRUE(faceCandidates(small, true, cv::Size()).empty());
}

TEST(DetectFaceCandidates, GreyInputIsSearchedAsItIs) {
    const cv::Mat portrait = astronautScaled(2.0);
    REQUIRE_ASTRONAUT(portrait);
    cv::Mat grey;
    cv::cvtColor(portrait, grey, cv::COLOR_BGR2GRAY);
    const std::vector<cv::Rect> candidates = faceCandidates(grey, true, cv::Size());
    EXPECT_TRUE(std::any_of(candidates.begin(), candidates.end(),
                            [](const cv::Rect& r) { return coversAstronautFace(r, 2.0); }));
}

// The reference comes from a model set used by one thread. Then two threads call
// ensureDetectionModels on one fresh set together, and thread 1 first searches the flat image, so
// its load of cascade B overlaps thread 0's portrait search. Both must get exactly the reference
// rectangles.
TEST(DetectFaceCandidates, TwoThreadsOnFreshModelsSeeWhatOneThreadSees) {
    const cv::Mat portrait = astronautScaled(1.0);
    REQUIRE_ASTRONAUT(portrait);
    const cv::Mat flat(300, 300, CV_8UC3, cv::Scalar(128, 128, 128));
    std::vector<cv::Rect> expected;
    {
        FaceDetectionModels models;
        ensureDetectionModels(models);
        detectFaceCandidates(models, ImageSource(portrait), expected, false, cv::Size(50, 50));
    }
    ASSERT_FALSE(expected.empty());
    // Both threads load the models at once; one of them also wakes cascade B on the flat image.
    FaceDetectionModels shared;
    std::vector<cv::Rect> found[2];
    auto work = [&](int k) {
        ensureDetectionModels(shared);
        std::vector<cv::Rect> none;
        if (k == 1) detectFaceCandidates(shared, ImageSource(flat), none, false, cv::Size(50, 50));
        detectFaceCandidates(shared, ImageSource(portrait), found[k], false, cv::Size(50, 50));
    };
    std::thread first(work, 0), second(work, 1);
    first.join();
    second.join();
    EXPECT_EQ(found[0], expected);
    EXPECT_EQ(found[1], expected);
}

// Two threads use grey input and two brightened input on cascadeA, three runs each, and every run
// must equal the serial result for its input. copiesRead must stay 0 for serial runs and at most
// kThreads - 1 here, so concurrent runs cannot read a new copy each time.
TEST(RunCascade, ConcurrentRunsOnOneCascadeSeeWhatOneRunSees) {
    // OpenCV's classifier keeps the state of its current search inside the object: runs that
    // shared one instance would mix their scaled images. Each run borrows an instance of its own.
    const cv::Mat portrait = astronautScaled(1.0);
    REQUIRE_ASTRONAUT(portrait);
    cv::Mat grey, brightened;
    cv::cvtColor(portrait, grey, cv::COLOR_BGR2GRAY);
    brightened = grey.clone();
    brighten(brightened);
    FaceDetectionModels models;
    ensureDetectionModels(models);
    std::vector<cv::Rect> expected[2];
    runCascade(models.cascadeA, grey, cv::Size(50, 50), expected[0]);
    runCascade(models.cascadeA, brightened, cv::Size(50, 50), expected[1]);
    ASSERT_FALSE(expected[0].empty());
    EXPECT_EQ(models.cascadeA.copiesRead(), 0u) << "one run at a time needs no copy";

    constexpr int kThreads = 4, kRuns = 3;
    std::vector<std::vector<cv::Rect>> found(kThreads * kRuns);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            for (int r = 0; r < kRuns; ++r)
                runCascade(models.cascadeA, t % 2 ? brightened : grey, cv::Size(50, 50), found[t * kRuns + r]);
        });
    for (std::thread& t : threads) t.join();
    for (int t = 0; t < kThreads; ++t)
        for (int r = 0; r < kRuns; ++r) EXPECT_EQ(found[t * kRuns + r], expected[t % 2]) << "thread " << t << " run " << r;
    EXPECT_LE(models.cascadeA.copiesRead(), size_t(kThreads - 1)) << "idle copies are lent again, not read anew";
}
