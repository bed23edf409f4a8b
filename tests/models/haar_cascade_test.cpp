// The four-window cascade search against OpenCV's own cv::CascadeClassifier with the same
// embedded cascades: with no grouping (every single accepted window), with the detector's
// grouping, on large and small scales (one- and two-pixel steps), on real photographs.
#include <algorithm>
#include <filesystem>
#include <string>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/objdetect.hpp>

#include "models/embedded.h"
#include "models/haar_cascade.h"
#include "models/model_store.h"
#include "support/test_support.h"

namespace vela {
namespace {

std::vector<cv::Rect> sorted(std::vector<cv::Rect> rects) {
    std::sort(rects.begin(), rects.end(), [](const cv::Rect& a, const cv::Rect& b) {
        return std::tie(a.y, a.x, a.width, a.height) < std::tie(b.y, b.x, b.width, b.height);
    });
    return rects;
}

struct Cascades {
    cv::CascadeClassifier opencv;
    HaarCascade ours;
};

// Both readers on the same embedded text.
void readBoth(const char* name, Cascades& c) {
    const EmbeddedModel& text = embeddedModel(name);
    const cv::FileStorage storage = openModelText(text);
    const cv::FileNode node = firstTopLevelNode(storage);
    ASSERT_TRUE(c.opencv.read(node)) << name;
    ASSERT_TRUE(c.ours.read(node)) << name;
}

// Grey copies of a few photographs of the shared collection (and their brightened red channel,
// as the detector also searches), or none when it is absent.
std::vector<cv::Mat> photographs() {
    std::vector<cv::Mat> images;
    const std::string dir = vela_test::sharedDataDir();
    const cv::Mat astronaut = vela_test::astronautPortrait();
    if (!astronaut.empty()) {
        cv::Mat grey;
        cv::cvtColor(astronaut, grey, cv::COLOR_BGR2GRAY);
        images.push_back(grey);
    }
    if (dir.empty()) return images;
    const char* const files[] = {"frl_london_set/neutral_front/001_03.jpg", "frl_london_set/neutral_front/002_03.jpg",
                                 "dlib_examples_faces/examples/faces/2008_002470.jpg", "indoor_scenes_negatives/images/000082.jpg"};
    for (const char* file : files) {
        const cv::Mat photo = cv::imread(dir + "/" + file, cv::IMREAD_COLOR);
        if (photo.empty()) continue;
        cv::Mat grey, channels[3];
        cv::cvtColor(photo, grey, cv::COLOR_BGR2GRAY);
        images.push_back(grey);
        cv::split(photo, channels);
        images.push_back(channels[2]);
    }
    return images;
}

TEST(HaarCascade, FindsExactlyWhatOpenCVFinds) {
    const std::vector<cv::Mat> images = photographs();
    if (images.empty()) GTEST_SKIP() << "neither the astronaut portrait nor the shared data folder is present";
    struct Case {
        int neighbours;
        int minSide;
        double enlarge;
    };
    // No grouping compares every accepted window; the small smallest sizes reach scales below 2,
    // where both step two pixels; the enlargement gives the detector's large images.
    const Case cases[] = {{0, 30, 1.0}, {0, 100, 1.0}, {1, 50, 1.0}, {3, 24, 1.0}, {1, 170, 1.8}, {0, 170, 1.8}};
    // Both vector widths of the later stages: four windows (SSE2), and eight where the processor
    // has AVX2 (read() picks it there).
    std::vector<bool> widths{false};
    if (__builtin_cpu_supports("avx2")) widths.push_back(true);
    for (const char* name : {"haarcascade_frontalface_alt", "haarcascade_frontalface_default"}) {
        Cascades c;
        readBoth(name, c);
        EXPECT_EQ(c.ours.wideVectors(), bool(__builtin_cpu_supports("avx2"))) << name;
        for (const bool wide : widths) {
            c.ours.setWideVectors(wide);
            int windows = 0;
            for (const cv::Mat& image : images)
                for (const Case& k : cases) {
                    cv::Mat scaled = image;
                    if (k.enlarge != 1.0) cv::resize(image, scaled, cv::Size(), k.enlarge, k.enlarge, cv::INTER_CUBIC);
                    std::vector<cv::Rect> expected, found;
                    c.opencv.detectMultiScale(scaled, expected, 1.1, k.neighbours, 0, cv::Size(k.minSide, k.minSide));
                    c.ours.detectMultiScale(scaled, found, 1.1, k.neighbours, cv::Size(k.minSide, k.minSide), cv::Size());
                    EXPECT_EQ(sorted(found), sorted(expected)) << name << (wide ? " eight" : " four") << " windows "
                                                               << scaled.size() << " neighbours " << k.neighbours
                                                               << " smallest " << k.minSide;
                    if (k.neighbours == 0) windows += int(found.size());
                }
            // The comparison means something only when windows were accepted.
            EXPECT_GT(windows, 0) << name;
        }
    }
}

TEST(HaarCascade, SmallAndDegenerateImages) {
    Cascades c;
    readBoth("haarcascade_frontalface_alt", c);
    cv::Mat noise(37, 53, CV_8UC1);
    cv::randu(noise, 0, 256);
    // Smaller than the window; flat (no contrast anywhere); noise; a smallest size larger than
    // the image (OpenCV then takes the nearest scale).
    const std::vector<std::pair<cv::Mat, int>> cases = {
        {cv::Mat(15, 40, CV_8UC1, cv::Scalar(90)), 0}, {cv::Mat(64, 64, CV_8UC1, cv::Scalar(200)), 0},
        {noise, 0}, {noise, 1}, {noise, 80}};
    for (const auto& [image, minSide] : cases) {
        std::vector<cv::Rect> expected, found;
        c.opencv.detectMultiScale(image, expected, 1.1, 0, 0, cv::Size(minSide, minSide));
        c.ours.detectMultiScale(image, found, 1.1, 0, cv::Size(minSide, minSide), cv::Size());
        EXPECT_EQ(sorted(found), sorted(expected)) << image.size() << " smallest " << minSide;
    }
}

TEST(HaarCascade, RefusesWhatItDoesNotSearch) {
    // Not a cascade at all, and a cascade whose feature has a tilted rectangle: read() says no,
    // so the detector keeps OpenCV's search for it.
    HaarCascade cascade;
    const cv::FileStorage network = openModelText(embeddedModel("skin_colour"));
    EXPECT_FALSE(cascade.read(firstTopLevelNode(network)));
    EXPECT_TRUE(cascade.empty());
    const std::string tilted =
        "<?xml version=\"1.0\"?>\n<opencv_storage>\n<cascade>\n<stageType>BOOST</stageType>\n"
        "<featureType>HAAR</featureType>\n<height>20</height>\n<width>20</width>\n"
        "<featureParams><maxCatCount>0</maxCatCount></featureParams>\n"
        "<stages><_><stageThreshold>0.5</stageThreshold><weakClassifiers><_>"
        "<internalNodes>0 -1 0 0.1</internalNodes><leafValues>0.2 0.8</leafValues></_></weakClassifiers></_></stages>\n"
        "<features><_><rects><_>0 0 4 4 -1.</_><_>0 0 2 2 2.</_></rects><tilted>1</tilted></_></features>\n"
        "</cascade>\n</opencv_storage>\n";
    const cv::FileStorage storage = openModelText(tilted.data(), tilted.size());
    EXPECT_FALSE(cascade.read(firstTopLevelNode(storage)));
    EXPECT_TRUE(cascade.empty());
}

}  // namespace
}  // namespace vela
