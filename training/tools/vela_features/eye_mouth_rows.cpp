#include "eye_mouth_rows.h"

#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <stdexcept>

#include <opencv2/imgproc.hpp>

#include "../common/csv_fields.h"
#include "../common/row_file.h"
#include "detect/eye_location.h"
#include "detect/face_verification.h"
#include "detect/mouth_location.h"
#include "tools_features.h"

namespace vela_tools {

namespace {

// A list file: a header line naming the columns, then one row per line.
class Table {
public:
    Table(const std::string& path, std::initializer_list<const char*> required) : m_path(path) {
        std::ifstream in(path);
        std::string line;
        if (!in || !std::getline(in, line)) throw std::runtime_error("cannot read " + path);
        m_column = csvColumns(line);
        for (const char* name : required)
            if (!m_column.count(name)) throw std::runtime_error(path + ": no column " + name);
        while (std::getline(in, line))
            if (!line.empty()) m_rows.push_back(splitCsv(line));
    }
    size_t size() const { return m_rows.size(); }
    bool has(const char* name) const { return m_column.count(name) > 0; }
    const std::string& text(size_t row, const char* name) const {
        const size_t c = m_column.at(name);
        if (c >= m_rows[row].size()) throw std::runtime_error(m_path + ": short row " + std::to_string(row + 1));
        return m_rows[row][c];
    }
    double number(size_t row, const char* name) const { return std::stod(text(row, name)); }
    int integer(size_t row, const char* name) const { return std::stoi(text(row, name)); }
    cv::Point point(size_t row, const char* x, const char* y) const { return {integer(row, x), integer(row, y)}; }
    cv::Rect box(size_t row) const {
        return {integer(row, "x"), integer(row, "y"), integer(row, "w"), integer(row, "h")};
    }

private:
    std::string m_path;
    std::map<std::string, size_t> m_column;
    std::vector<std::vector<std::string>> m_rows;
};

// The image of consecutive rows with the same path and scale, read once.
class Images {
public:
    const vela::ImageSource& get(const Table& table, size_t row) {
        ImageRow image;
        image.path = table.text(row, "path");
        image.scale = table.number(row, "scale");
        return m_sources.get(image);
    }

private:
    SourceCache m_sources;
};

// The searches' crops and label images of one face box, made once for consecutive rows.
struct FaceCrops {
    cv::Mat eyeCrop;            // 269 x 269
    cv::Mat eyeRegionLabels[2]; // left, mirrored right
    cv::Mat midFaceLabels;      // of the 216 crop
};

class Faces {
public:
    const FaceCrops& get(const Table& table, size_t row, Images& images) {
        const vela::ImageSource& source = images.get(table, row);
        const cv::Rect box = table.box(row);
        const std::string key = table.text(row, "path") + "|" + table.text(row, "scale") + "|" +
                                std::to_string(box.x) + "," + std::to_string(box.y) + "," +
                                std::to_string(box.width) + "," + std::to_string(box.height);
        if (key != m_key) {
            const cv::Mat& image = source.image();
            if (box.area() <= 0 || (box & cv::Rect(0, 0, image.cols, image.rows)) != box)
                throw std::runtime_error("face box outside the image in row " + std::to_string(row + 1));
            m_crops.eyeCrop = vela::resampledFace(source, box, vela::kEyeCropSize);
            for (int side = 0; side < 2; ++side)
                m_crops.eyeRegionLabels[side] = vela::eyeRegionLabels(m_crops.eyeCrop, side == 1);
            m_crops.midFaceLabels = vela::cropLabels(vela::resampledFace(source, box, vela::kMidFaceCropSize));
            m_key = key;
        }
        return m_crops;
    }

private:
    std::string m_key;
    FaceCrops m_crops;
};

// The mouth patch of consecutive rows with the same image and eyes.
struct MouthPatch {
    vela::MouthRegion region;
    cv::Mat labels;
};

class Mouths {
public:
    const MouthPatch& get(const Table& table, size_t row, Images& images) {
        const vela::ImageSource& source = images.get(table, row);
        const cv::Point eyeA = table.point(row, "ax", "ay"), eyeB = table.point(row, "bx", "by");
        const std::string key = table.text(row, "path") + "|" + table.text(row, "scale") + "|" +
                                std::to_string(eyeA.x) + "," + std::to_string(eyeA.y) + "," +
                                std::to_string(eyeB.x) + "," + std::to_string(eyeB.y);
        if (key != m_key) {
            m_patch.region = vela::mouthRegion(eyeA, eyeB, source.image().size());
            m_patch.labels.release();
            if (m_patch.region.searchable) {
                vela::CLBP::LBPDescriptor labeller = vela::mouthWindowDescriptor();
                labeller.setImage(vela::mouthPatch(source, m_patch.region));
                m_patch.labels = labeller.m_lbpImage;
            }
            m_key = key;
        }
        return m_patch;
    }

private:
    std::string m_key;
    MouthPatch m_patch;
};

void requireWindow(cv::Point p, cv::Size area, size_t row) {
    if (!p.inside(cv::Rect(cv::Point(0, 0), area)))
        throw std::runtime_error("window position outside the search area in row " + std::to_string(row + 1));
}

// Writes one row of `width` values per list row, each made by `row` (any shape of that many floats).
int writeRowPerListRow(const std::string& outPath, const Table& table, int width,
                       const std::function<cv::Mat(size_t)>& row) {
    cv::Mat out(static_cast<int>(table.size()), width, CV_32F);
    for (size_t i = 0; i < table.size(); ++i) row(i).reshape(1, 1).copyTo(out.row(static_cast<int>(i)));
    writeRows(outPath, out);
    return 0;
}

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + path);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

vela::NN_Main networkFrom(const std::string& path) {
    vela::NN_Main network;
    network.loadcv(readFile(path));
    return network;
}

bool fileExists(const std::string& path) { return std::ifstream(path).good(); }

// Networks from a folder holding <name>.xml texts; an empty folder name means the embedded ones.
// A folder without the four mouth texts gives no mouth search (while the eyes are trained).
struct Networks {
    vela::EyeNetworks eyes;
    vela::MouthNetworks mouth;
    bool own = false;
    bool withMouth = true;

    explicit Networks(const std::string& folder) {
        if (folder.empty()) return;
        own = true;
        eyes.eyeWindow = networkFrom(folder + "/eye_window.xml");
        eyes.midFace = networkFrom(folder + "/mid_face.xml");
        const std::string names[4] = {"mouth_window", "mouth_state_1", "mouth_state_2", "mouth_state_3"};
        for (const std::string& n : names) withMouth = withMouth && fileExists(folder + "/" + n + ".xml");
        if (!withMouth) return;
        mouth.window = networkFrom(folder + "/mouth_window.xml");
        for (int i = 0; i < 3; ++i) mouth.state[i] = networkFrom(folder + "/" + names[i + 1] + ".xml");
    }
    const vela::EyeNetworks& eyeNetworks() const { return own ? eyes : vela::eyeNetworks(); }
    const vela::MouthNetworks& mouthNetworks() const { return own ? mouth : vela::mouthNetworks(); }
};

// eye-windows: path,scale,x,y,w,h,region,wx,wy -> 885 values of the eye window at (wx, wy) of
// the left (region 0) or mirrored right (region 1) eye region of the box's 269 crop.
int eyeWindowRows(const std::string& listPath, const std::string& outPath) {
    const Table table(listPath, {"path", "scale", "x", "y", "w", "h", "region", "wx", "wy"});
    const vela::CLBP::LBPDescriptor descriptor = vela::eyeWindowDescriptor();
    Images images;
    Faces faces;
    return writeRowPerListRow(outPath, table, descriptor.m_descSize, [&](size_t i) {
        const FaceCrops& crops = faces.get(table, i, images);
        const cv::Point window = table.point(i, "wx", "wy");
        requireWindow(window, vela::kEyeWindowArea, i);
        return vela::windowFeatures(descriptor, crops.eyeRegionLabels[table.integer(i, "region") != 0], window);
    });
}

// mid-face-windows: path,scale,x,y,w,h,wx,wy -> 708 values of the window at (wx, wy) of the 216 crop.
int midFaceWindowRows(const std::string& listPath, const std::string& outPath) {
    const Table table(listPath, {"path", "scale", "x", "y", "w", "h", "wx", "wy"});
    const vela::CLBP::LBPDescriptor descriptor = vela::midFaceWindowDescriptor();
    Images images;
    Faces faces;
    return writeRowPerListRow(outPath, table, descriptor.m_descSize, [&](size_t i) {
        const FaceCrops& crops = faces.get(table, i, images);
        const cv::Point window = table.point(i, "wx", "wy");
        requireWindow(window, vela::kMidFaceWindowArea, i);
        return vela::windowFeatures(descriptor, crops.midFaceLabels, window);
    });
}

// eye-patches: path,scale,x,y,w,h,cx,cy,mirrored -> 756 HOG values of the patch at (cx, cy) of the 269 crop.
int eyePatchRows(const std::string& listPath, const std::string& outPath) {
    const Table table(listPath, {"path", "scale", "x", "y", "w", "h", "cx", "cy", "mirrored"});
    Images images;
    Faces faces;
    const cv::Rect patchCentres(vela::kEyePatchSize.width / 2, vela::kEyePatchSize.height / 2,
                                vela::kEyeCropSize - vela::kEyePatchSize.width + 1,
                                vela::kEyeCropSize - vela::kEyePatchSize.height + 1);
    return writeRowPerListRow(outPath, table, vela::kEyePatchFeatureCount, [&](size_t i) {
        const FaceCrops& crops = faces.get(table, i, images);
        const cv::Point eye = table.point(i, "cx", "cy");
        if (!eye.inside(patchCentres)) throw std::runtime_error("eye patch outside the crop in row " + std::to_string(i + 1));
        return vela::eyePatchFeatures(crops.eyeCrop, eye, table.integer(i, "mirrored") != 0);
    });
}

// mouth-regions: path,scale,ax,ay,bx,by -> searchable, clipped x, y, w, h, scale, patch w, h.
int mouthRegionRows(const std::string& listPath, const std::string& outPath) {
    const Table table(listPath, {"path", "scale", "ax", "ay", "bx", "by"});
    Images images;
    return writeRowPerListRow(outPath, table, 8, [&](size_t i) {
        const vela::MouthRegion r = vela::mouthRegion(table.point(i, "ax", "ay"), table.point(i, "bx", "by"),
                                                      images.get(table, i).image().size());
        const std::vector<float> values = {r.searchable ? 1.0f : 0.0f, float(r.clipped.x), float(r.clipped.y),
                                           float(r.clipped.width), float(r.clipped.height), float(r.scale),
                                           float(r.patchSize.width), float(r.patchSize.height)};
        return cv::Mat(values, true);
    });
}

// mouth-windows: path,scale,ax,ay,bx,by,wx,wy -> 885 values of the mouth window at (wx, wy).
int mouthWindowRows(const std::string& listPath, const std::string& outPath) {
    const Table table(listPath, {"path", "scale", "ax", "ay", "bx", "by", "wx", "wy"});
    const vela::CLBP::LBPDescriptor descriptor = vela::mouthWindowDescriptor();
    Images images;
    Mouths mouths;
    return writeRowPerListRow(outPath, table, descriptor.m_descSize, [&](size_t i) {
        const MouthPatch& patch = mouths.get(table, i, images);
        if (!patch.region.searchable) throw std::runtime_error("no mouth search area in row " + std::to_string(i + 1));
        const cv::Point window = table.point(i, "wx", "wy");
        requireWindow(window, patch.region.patchSize - vela::kSearchWindowSize, i);
        return vela::windowFeatures(descriptor, patch.labels, window);
    });
}

// eye-accepts: path,scale,x,y,w,h with an eye-window network text ("-": none) -> rows (list row,
// region, wx, wy, 1) of every window the eye search accepts, and mid-face rows (list row, 2, wx,
// wy, output) of every window the mid-face search explores when a mid-face network is given.
int eyeAcceptRows(const std::string& listPath, const std::string& outPath, const std::string& eyeModel,
                  const std::string& midFaceModel) {
    const Table table(listPath, {"path", "scale", "x", "y", "w", "h"});
    const bool withEyes = eyeModel != "-";
    vela::NN_Main eyeNetwork;
    if (withEyes) eyeNetwork = networkFrom(eyeModel);
    vela::NN_Main midFaceNetwork;
    if (!midFaceModel.empty()) midFaceNetwork = networkFrom(midFaceModel);
    const cv::Mat prior = vela::midFacePrior();
    std::vector<cv::Vec<float, 5>> rows;
    Images images;
    Faces faces;
    for (size_t i = 0; i < table.size(); ++i) {
        const FaceCrops& crops = faces.get(table, i, images);
        for (int side = 0; side < 2 && withEyes; ++side)
            for (const cv::Point& p : vela::acceptedEyeWindows(crops.eyeRegionLabels[side], eyeNetwork))
                rows.push_back({float(i), float(side), float(p.x), float(p.y), 1.0f});
        if (!midFaceModel.empty())
            for (const vela::WindowScore& s : vela::midFaceWindowScores(crops.midFaceLabels, prior, midFaceNetwork))
                rows.push_back({float(i), 2.0f, float(s.position.x), float(s.position.y), s.output});
    }
    writeRows(outPath, cv::Mat(static_cast<int>(rows.size()), 5, CV_32F, rows.data()).clone());
    return 0;
}

// mouth-accepts: path,scale,ax,ay,bx,by with a mouth-window network text -> rows (list row, wx, wy)
// of every window the mouth search accepts.
int mouthAcceptRows(const std::string& listPath, const std::string& outPath, const std::string& model) {
    const Table table(listPath, {"path", "scale", "ax", "ay", "bx", "by"});
    const vela::NN_Main network = networkFrom(model);
    std::vector<cv::Vec3f> rows;
    Images images;
    Mouths mouths;
    for (size_t i = 0; i < table.size(); ++i) {
        const MouthPatch& patch = mouths.get(table, i, images);
        if (!patch.region.searchable) continue;
        const cv::Mat accepted = vela::acceptedMouthWindows(patch.labels, network);
        std::vector<cv::Point> at;
        cv::findNonZero(accepted, at);
        for (const cv::Point& p : at) rows.emplace_back(float(i), float(p.x), float(p.y));
    }
    writeRows(outPath, cv::Mat(static_cast<int>(rows.size()), 3, CV_32F, rows.data()).clone());
    return 0;
}

// locate: path,scale,x,y,w,h,glasses -> the eye search and then the mouth search on the
// located eyes, through CEyeVerifier::verify and locateMouth (each on its own result block):
//   eyeA x, y, eyeB x, y, mid-face x, y, confidence A, B, eye flags A, mouth flags B, eye flags C,
//   mouth x, y, mouth score, crop left eye x, y, crop right eye x, y, glasses eye hit, mouth flags C.
// With ax,ay,bx,by columns the mouth search runs on those eyes instead.
int locateRows(const std::string& listPath, const std::string& outPath, const std::string& folder) {
    const Table table(listPath, {"path", "scale", "x", "y", "w", "h", "glasses"});
    const bool givenEyes = table.has("ax");
    const Networks networks(folder);
    Images images;
    return writeRowPerListRow(outPath, table, 20, [&](size_t i) {
        const vela::ImageSource& source = images.get(table, i);
        vela::AnalysisResults r;
        r.m_faceRect = table.box(i);
        if (table.integer(i, "glasses") != 0) r.m_flagsC |= vela::FC_GLASSES;
        vela::CEyeVerifier verifier(networks.eyeNetworks());
        verifier.verify(source, r);
        vela::AnalysisResults mouth;
        mouth.m_eyeA = givenEyes ? table.point(i, "ax", "ay") : r.m_eyeA;
        mouth.m_eyeB = givenEyes ? table.point(i, "bx", "by") : r.m_eyeB;
        float score = 0;
        if (networks.withMouth) vela::locateMouth(score, source, mouth, networks.mouthNetworks());
        const std::vector<float> values = {
            float(r.m_eyeA.x), float(r.m_eyeA.y), float(r.m_eyeB.x), float(r.m_eyeB.y),
            float(r.m_midFacePoint.x), float(r.m_midFacePoint.y), r.m_eyeAConfidence, r.m_eyeBConfidence,
            float(r.m_flagsA), float(mouth.m_flagsB), float(r.m_flagsC),
            float(mouth.m_mouth.x), float(mouth.m_mouth.y), mouth.m_mouthScore,
            float(verifier.m_cropLeftEye.x), float(verifier.m_cropLeftEye.y), float(verifier.m_cropRightEye.x),
            float(verifier.m_cropRightEye.y), verifier.m_glassesEyeHit ? 1.0f : 0.0f, float(mouth.m_flagsC)};
        return cv::Mat(values, true);
    });
}

// chosen-face: path,scale -> accepted faces, face box x, y, w, h (detectAndSelectFace, the analysis'
// choice of face; the box is 0 when no face was accepted).
int selectRows(const std::string& listPath, const std::string& outPath) {
    const Table table(listPath, {"path", "scale"});
    Images images;
    return writeRowPerListRow(outPath, table, 5, [&](size_t i) {
        cv::Rect box;
        const int count = vela::detectAndSelectFace(images.get(table, i), box);
        const std::vector<float> values = {float(count), float(box.x), float(box.y), float(box.width), float(box.height)};
        return cv::Mat(values, true);
    });
}

}  // namespace

const char* eyeMouthUsage() {
    return "       vela_features eye-windows LIST.csv OUT.vlr       (path,scale,x,y,w,h,region,wx,wy; 885)\n"
           "       vela_features mid-face-windows LIST.csv OUT.vlr  (path,scale,x,y,w,h,wx,wy; 708)\n"
           "       vela_features eye-patches LIST.csv OUT.vlr       (path,scale,x,y,w,h,cx,cy,mirrored; 756)\n"
           "       vela_features mouth-regions LIST.csv OUT.vlr     (path,scale,ax,ay,bx,by; 8)\n"
           "       vela_features mouth-windows LIST.csv OUT.vlr     (path,scale,ax,ay,bx,by,wx,wy; 885)\n"
           "       vela_features eye-accepts LIST.csv OUT.vlr EYE.xml [MIDFACE.xml]\n"
           "       vela_features mouth-accepts LIST.csv OUT.vlr MOUTH.xml\n"
           "       vela_features locate LIST.csv OUT.vlr [MODELDIR] (path,scale,x,y,w,h,glasses[,ax,ay,bx,by]; 20)\n"
           "       vela_features chosen-face LIST.csv OUT.vlr       (path,scale; 5)\n";
}

int runEyeMouthCommand(const std::string& command, const std::vector<std::string>& a) {
    const size_t n = a.size();
    if (command == "eye-windows" && n == 2) return eyeWindowRows(a[0], a[1]);
    if (command == "mid-face-windows" && n == 2) return midFaceWindowRows(a[0], a[1]);
    if (command == "eye-patches" && n == 2) return eyePatchRows(a[0], a[1]);
    if (command == "mouth-regions" && n == 2) return mouthRegionRows(a[0], a[1]);
    if (command == "mouth-windows" && n == 2) return mouthWindowRows(a[0], a[1]);
    if (command == "eye-accepts" && (n == 3 || n == 4)) return eyeAcceptRows(a[0], a[1], a[2], n == 4 ? a[3] : "");
    if (command == "mouth-accepts" && n == 3) return mouthAcceptRows(a[0], a[1], a[2]);
    if (command == "locate" && (n == 2 || n == 3)) return locateRows(a[0], a[1], n == 3 ? a[2] : "");
    if (command == "chosen-face" && n == 2) return selectRows(a[0], a[1]);
    return -1;
}

}  // namespace vela_tools
