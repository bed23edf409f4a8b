// The training pipeline's feature tool must write exactly what inference computes: its rows and
// candidates are compared with the library's own functions on the same image and geometry.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "../../training/tools/common/row_file.h"
#include "core/image_input.h"
#include "detect/face_detection.h"
#include "detect/face_verification.h"
#include "support/test_support.h"

using namespace vela;

namespace {

struct Scratch {
    std::string dir;
    Scratch() {
        char pattern[] = "/tmp/vela_features_testXXXXXX";
        const char* made = mkdtemp(pattern);
        dir = made ? made : "";
    }
    ~Scratch() {
        std::error_code ignored;
        if (!dir.empty()) std::filesystem::remove_all(dir, ignored);
    }
    std::string path(const std::string& name) const { return dir + "/" + name; }
};

int runTool(const std::string& args) {
    return std::system((std::string(VELA_FEATURES_TOOL) + " " + args + " 2>/dev/null").c_str());
}

// A photograph-like test image: the astronaut portrait when installed, else a fixed random
// texture with a bright disc (the rows are compared, not the faces).
cv::Mat testImage() {
    cv::Mat image = vela_test::astronautPortrait();
    if (!image.empty()) return image;
    image.create(300, 360, CV_8UC3);
    cv::randu(image, 0, 255);
    cv::circle(image, {180, 150}, 80, cv::Scalar(200, 190, 180), -1);
    return image;
}

struct Case {
    double scale;
    bool flip;
    cv::Rect rect;
};

}  // namespace

TEST(FeatureTool, FaceVerifierRowsAreTheLibrarysInputForTheSameImageAndRectangle) {
    Scratch scratch;
    ASSERT_FALSE(scratch.dir.empty());
    const std::string imagePath = scratch.path("photo.png");
    const cv::Mat image = testImage();
    ASSERT_TRUE(cv::imwrite(imagePath, image));

    // Plain, enlarged, reduced and mirrored images; an off-centre, a small and a whole-image
    // (zero-area) rectangle; rows of one image not next to each other.
    const std::vector<Case> cases = {
        {1.0, false, {150, 40, 160, 160}}, {1.0, false, {0, 0, 0, 0}},  {2.0, false, {300, 60, 250, 250}},
        {0.5, false, {20, 10, 100, 100}},  {1.0, true, {150, 40, 160, 160}}, {1.0, false, {5, 7, 33, 33}},
    };
    {
        std::ofstream list(scratch.path("list.csv"));
        list << "path,scale,flip,x,y,w,h\n";
        for (const Case& c : cases)
            list << imagePath << "," << c.scale << "," << (c.flip ? 1 : 0) << "," << c.rect.x << "," << c.rect.y
                 << "," << c.rect.width << "," << c.rect.height << "\n";
    }
    ASSERT_EQ(runTool("face-verifier " + scratch.path("list.csv") + " " + scratch.path("rows.vlr")), 0);
    const cv::Mat rows = vela_tools::readRows(scratch.path("rows.vlr"));
    ASSERT_EQ(rows.rows, static_cast<int>(cases.size()));
    ASSERT_EQ(rows.cols, kFaceDescriptorSize);

    for (size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        cv::Mat expectedImage = readImageFile(imagePath);
        if (c.scale != 1)
            cv::resize(expectedImage, expectedImage, cv::Size(), c.scale, c.scale,
                       c.scale > 1 ? cv::INTER_LINEAR : cv::INTER_AREA);
        if (c.flip) cv::flip(expectedImage, expectedImage, 1);
        const ImageSource source(expectedImage);
        std::vector<float> expected(kFaceDescriptorSize);
        faceVerifierInput(source, c.rect, expected.data());
        EXPECT_EQ(cv::norm(rows.row(static_cast<int>(i)), cv::Mat(expected).t(), cv::NORM_INF), 0.0) << "row " << i;
        // What scoring feeds the verifier: the same score from the tool's row.
        ensureDetectionModels();
        EXPECT_EQ(detectionModels().verifier.predictOne(rows.row(static_cast<int>(i))), scoreFace(source, c.rect))
            << "row " << i;
    }
}

TEST(FeatureTool, CandidatesAreTheAnalysisCandidates) {
    Scratch scratch;
    ASSERT_FALSE(scratch.dir.empty());
    const cv::Mat portrait = vela_test::astronautPortrait();
    if (portrait.empty()) GTEST_SKIP() << "astronaut portrait (python3-skimage) not installed; skipping";
    const std::string imagePath = scratch.path("portrait.png");
    ASSERT_TRUE(cv::imwrite(imagePath, portrait));
    {
        std::ofstream list(scratch.path("list.csv"));
        list << "path,scale,mode\n" << imagePath << ",2,analysis\n" << imagePath << ",1,location\n";
    }
    ASSERT_EQ(runTool("candidates " + scratch.path("list.csv") + " " + scratch.path("out.csv")), 0);

    std::vector<std::vector<cv::Rect>> written(2);
    std::ifstream out(scratch.path("out.csv"));
    std::string line;
    std::getline(out, line);
    while (std::getline(out, line)) {
        int row = -1;
        cv::Rect r;
        ASSERT_EQ(std::sscanf(line.c_str(), "%d,%d,%d,%d,%d", &row, &r.x, &r.y, &r.width, &r.height), 5) << line;
        ASSERT_TRUE(row == 0 || row == 1) << line;
        written[row].push_back(r);
    }
    for (int row = 0; row < 2; ++row) {
        cv::Mat image = readImageFile(imagePath);
        if (row == 0) cv::resize(image, image, cv::Size(), 2, 2, cv::INTER_LINEAR);
        // The analysis' settings, and the face-location exports' (grey only, faces from 50 px).
        // The tool searches on one thread, the library here on OpenCV's thread pool: the
        // candidates and their order must not depend on that.
        const std::vector<cv::Rect> expected = row == 0 ? faceCandidates(image) : faceCandidates(image, false, {50, 50});
        EXPECT_EQ(written[row], expected) << "row " << row;
    }
    EXPECT_FALSE(written[0].empty());
    EXPECT_FALSE(written[1].empty());
}

TEST(FeatureTool, RefusesARectangleOutsideTheImage) {
    Scratch scratch;
    ASSERT_FALSE(scratch.dir.empty());
    const std::string imagePath = scratch.path("small.png");
    ASSERT_TRUE(cv::imwrite(imagePath, cv::Mat(40, 50, CV_8UC3, cv::Scalar(90, 100, 110))));
    std::ofstream(scratch.path("list.csv")) << "path,scale,x,y,w,h\n" << imagePath << ",1,30,10,32,32\n";
    EXPECT_NE(runTool("face-verifier " + scratch.path("list.csv") + " " + scratch.path("rows.vlr")), 0);
}
