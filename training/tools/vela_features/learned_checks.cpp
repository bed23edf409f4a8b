/*
 * Reads a CSV list of jobs (an image path, a scale, a flip flag, a face rectangle, two eye points,
 * a mouth point and an augment recipe) and turns each job into one float feature row for a chosen
 * learned check, or into a preview PNG. Each job's data goes through readJobs, then baseImage
 * (resize, then mirror), then applyAugment (a chain of seeded synthetic degradations), then
 * learnedCheckRow, which fills fixed slices of a NaN-filled row through place. learnedCheckRows
 * reuses the base image across consecutive jobs that share path, scale and flip. The augments draw
 * from one cv::RNG seeded by the recipe, so the same list gives the same pixels each run.
 */
#include "learned_checks.h"

#include <cmath>
#include <fstream>
#include <limits>
#include <map>
#include <sstream>
#include <stdexcept>
#include <vector>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "../common/csv_fields.h"
#include "../common/row_file.h"
#include "core/image_input.h"
#include "crop/image_prep.h"
#include "quality/eye_appearance.h"
#include "features/face_bands.h"
#include "quality/face_texture.h"
#include "quality/glasses.h"
#include "quality/head_pose.h"
#include "quality/mouth_patch.h"

namespace vela_tools {

namespace {

// One row of the job list. Points and rectangle are used as given against the image after scaling
// and flipping, so they must already be in that frame.
struct Job {
    std::string path;
    double scale = 1;
    bool flip = false;
    cv::Rect face;
    cv::Point eyeA, eyeB, mouth;
    // Steps joined by '+', each a name followed by ':'-separated numbers, e.g.
    // "seed:7+gblur:1.5+jpeg:40"; empty means no augment.
    std::string augment;
};

// The header must name every one of these columns, in any order; readJobs throws if one is missing
// and ignores extra columns.
const char* const kColumns[] = {"path",    "scale",   "flip",    "face_x",  "face_y",  "face_w",  "face_h",
                                "eye_a_x", "eye_a_y", "eye_b_x", "eye_b_y", "mouth_x", "mouth_y", "augment"};

// Lists written by Python's csv module end their lines with "\r\n".
bool readLine(std::istream& in, std::string& line) {
    if (!std::getline(in, line)) return false;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return true;
}

// std::lround rounds halves away from zero: "12.5" gives 13, "-2.5" gives -3. Empty or non-numeric
// text makes std::stod throw.
int roundToInt(const std::string& text) { return int(std::lround(std::stod(text))); }

std::vector<Job> readJobs(const std::string& path) {
    std::ifstream in(path);
    std::string line;
    // An unreadable file and a file with no header line both throw.
    if (!in || !readLine(in, line)) throw std::runtime_error("cannot read " + path);
    std::map<std::string, size_t> column = csvColumns(line);
    for (const char* name : kColumns)
        if (!column.count(name)) throw std::runtime_error(path + ": no column " + name);
    std::vector<Job> jobs;
    while (readLine(in, line)) {
        if (line.empty()) continue;
        const std::vector<std::string> f = splitCsv(line);
        // A field past the end of a short line reads as empty, so a numeric column then throws in
        // stod while path and augment just come back empty.
        auto at = [&](const char* name) -> std::string {
            const size_t i = column[name];
            return i < f.size() ? f[i] : std::string();
        };
        Job job;
        job.path = at("path");
        job.scale = std::stod(at("scale"));
        // Only the exact text "1" sets flip; "true" or "1.0" leave it false.
        job.flip = at("flip") == "1";
        job.face = cv::Rect(roundToInt(at("face_x")), roundToInt(at("face_y")), roundToInt(at("face_w")),
                            roundToInt(at("face_h")));
        job.eyeA = cv::Point(roundToInt(at("eye_a_x")), roundToInt(at("eye_a_y")));
        job.eyeB = cv::Point(roundToInt(at("eye_b_x")), roundToInt(at("eye_b_y")));
        job.mouth = cv::Point(roundToInt(at("mouth_x")), roundToInt(at("mouth_y")));
        job.augment = at("augment");
        jobs.push_back(job);
    }
    return jobs;
}

cv::Mat baseImage(const Job& job) {
    cv::Mat image = vela::readImageFile(job.path);
    if (image.empty()) throw std::runtime_error("cannot read image " + job.path);
    if (job.scale != 1) {
        cv::Mat scaled;
        cv::resize(image, scaled, cv::Size(), job.scale, job.scale, job.scale > 1 ? cv::INTER_LINEAR : cv::INTER_AREA);
        image = scaled;
    }
    if (job.flip) {
        cv::Mat mirrored;
        cv::flip(image, mirrored, 1);
        image = mirrored;
    }
    return image;
}

// Empty pieces are dropped, so "a++b" yields two parts and "gblur:" yields only "gblur", whose
// value(1) then throws.
std::vector<std::string> split(const std::string& text, char separator) {
    std::vector<std::string> parts;
    std::stringstream stream(text);
    std::string part;
    while (std::getline(stream, part, separator))
        if (!part.empty()) parts.push_back(part);
    return parts;
}

// ---- image changes ---------------------------------------------------------------------------

cv::Mat toFloat(const cv::Mat& image) {
    // Float pixels let noise and multiplications go below 0 or above 255 before the saturating
    // convert back to 8 bits.
    cv::Mat f;
    image.convertTo(f, CV_32FC3);
    return f;
}

cv::Mat motionBlur(const cv::Mat& image, double length, double degrees) {
    // The kernel side is odd and at least 3: length 4 gives 4|1 = 5, length 1 gives 1|1 = 1,
    // raised to 3.
    const int size = std::max(3, int(std::ceil(length)) | 1);
    cv::Mat kernel = cv::Mat::zeros(size, size, CV_32F);
    const double c = (size - 1) / 2.0, t = degrees * CV_PI / 180, h = length / 2;
    cv::line(kernel, cv::Point2d(c - h * std::cos(t), c - h * std::sin(t)),
             cv::Point2d(c + h * std::cos(t), c + h * std::sin(t)), cv::Scalar(1), 1, cv::LINE_AA);
    // Normalising to a sum of 1 keeps overall brightness; the antialiased line is centred and
    // drawn at the given angle in degrees.
    kernel /= cv::sum(kernel)[0];
    cv::Mat out;
    cv::filter2D(image, out, -1, kernel, cv::Point(-1, -1), 0, cv::BORDER_REFLECT);
    return out;
}

// Printed halftone: each channel thresholded against a 45-degree dot screen, then the ink spread
// and the scan blur.
cv::Mat halftone(const cv::Mat& image, double period) {
    // Works on 8-bit three-channel pixels through Vec3b pointers; period is the dot spacing in
    // pixels.
    cv::Mat out(image.size(), image.type());
    const double k = 2 * CV_PI / period / std::sqrt(2.0);
    for (int r = 0; r < image.rows; ++r) {
        const cv::Vec3b* in = image.ptr<cv::Vec3b>(r);
        cv::Vec3b* o = out.ptr<cv::Vec3b>(r);
        for (int c = 0; c < image.cols; ++c) {
            const double screen = 127.5 + 127.5 * std::cos(k * (c + r)) * std::cos(k * (c - r));
            for (int ch = 0; ch < 3; ++ch) o[c][ch] = in[c][ch] > screen ? 255 : 0;
        }
    }
    // Blur sigma is a third of the period, at least 0.5: a period of 6 gives sigma 2.
    cv::GaussianBlur(out, out, cv::Size(), std::max(0.5, period / 3));
    return out;
}

// A photograph of a screen: the pixel grid beats with the camera's, leaving slanted bands.
cv::Mat moire(const cv::Mat& image, double period, cv::RNG& rng) {
    cv::Mat f = toFloat(image);
    // The angle is in radians, about plus or minus 23 degrees; the wave darkens by up to the
    // amplitude, so each pixel keeps between 75% and 100% of its value.
    const double angle = rng.uniform(-0.4, 0.4), amplitude = rng.uniform(0.12, 0.25);
    const double ca = std::cos(angle) * 2 * CV_PI / period, sa = std::sin(angle) * 2 * CV_PI / period;
    for (int r = 0; r < f.rows; ++r) {
        cv::Vec3f* p = f.ptr<cv::Vec3f>(r);
        for (int c = 0; c < f.cols; ++c) {
            const double wave = 1 - amplitude * (0.5 + 0.5 * std::sin(ca * c + sa * r));
            const int sub = c % 3;  // the screen's colour stripes
            // Per column, one channel keeps full weight and the others drop to 85%: column 0
            // favours channel 2, column 1 channel 1, column 2 channel 0.
            for (int ch = 0; ch < 3; ++ch) p[c][ch] *= float(wave * (ch == 2 - sub ? 1.0 : 0.85));
        }
    }
    cv::Mat out;
    f.convertTo(out, CV_8UC3);
    cv::GaussianBlur(out, out, cv::Size(), 0.7);
    return out;
}

cv::Mat gaussianNoise(const cv::Mat& image, double sigma, cv::RNG& rng) {
    cv::Mat noise(image.size(), CV_32FC3);
    // Sigma is in 8-bit levels; the float sum is saturated back to 0..255 by convertTo.
    rng.fill(noise, cv::RNG::NORMAL, 0, sigma);
    cv::Mat out;
    const cv::Mat noisy = toFloat(image) + noise;
    noisy.convertTo(out, CV_8UC3);
    return out;
}

// A soft disc: 1 inside radius * (1 - softness), falling to 0 at the radius.
float discWeight(double distance, double radius, double softness) {
    const double inner = radius * (1 - softness);
    if (distance <= inner) return 1;
    if (distance >= radius) return 0;
    return float((radius - distance) / (radius - inner));
}

// Flash red eye: the pupil under each eye centre glows red, brightest in the middle, often
// with a small highlight; the catch light stays.
void redEye(cv::Mat& image, const std::vector<cv::Point>& eyes, double radius, cv::RNG& rng) {
    for (const cv::Point& eye : eyes) {
        // The centre is jittered by up to 0.3 radius each way, so the red spot need not sit
        // exactly on the given eye point.
        const cv::Point2d centre(eye.x + rng.uniform(-0.3, 0.3) * radius, eye.y + rng.uniform(-0.3, 0.3) * radius);
        const double r = radius * rng.uniform(0.8, 1.2);
        // From a deep red to the pink of a pupil lit through a thin lens of blood vessels.
        const double red = rng.uniform(170, 245), green = rng.uniform(40, 130);
        const double blue = std::max(0.0, green + rng.uniform(-10, 30));
        const double strength = rng.uniform(0.6, 0.95);
        const bool highlight = rng.uniform(0.0, 1.0) < 0.7;
        const cv::Point2d spot(centre.x + rng.uniform(-0.3, 0.3) * r, centre.y + rng.uniform(-0.3, 0.3) * r);
        // Scans the disc's bounding box with a one-pixel margin, skipping rows and columns outside
        // the image.
        for (int y = int(centre.y - r) - 1; y <= int(centre.y + r) + 1; ++y) {
            if (y < 0 || y >= image.rows) continue;
            cv::Vec3b* p = image.ptr<cv::Vec3b>(y);
            for (int x = int(centre.x - r) - 1; x <= int(centre.x + r) + 1; ++x) {
                if (x < 0 || x >= image.cols) continue;
                const double distance = std::hypot(x - centre.x, y - centre.y);
                const float w = float(strength) * discWeight(distance, r, 0.4);
                if (w <= 0) continue;
                // Luma from BGR order with Rec. 601 weights; pixels above 225 are skipped so a
                // bright catch light survives.
                const double grey = 0.114 * p[x][0] + 0.587 * p[x][1] + 0.299 * p[x][2];
                if (grey > 225) continue;  // the catch light
                // The glow runs from 1.0 at the centre to 0.8 at the rim.
                const double glow = 0.8 + 0.2 * (1 - distance / r);
                cv::Vec3d target(blue * glow, green * glow, red * glow);
                if (highlight) {
                    const float h = discWeight(std::hypot(x - spot.x, y - spot.y), 0.3 * r, 0.6);
                    // The highlight is a small disc of radius 0.3 r, blended toward a near-white
                    // pink.
                    target = target * (1 - h) + cv::Vec3d(225, 215, 255) * h;
                }
                for (int ch = 0; ch < 3; ++ch)
                    p[x][ch] = cv::saturate_cast<uchar>(w * target[ch] + (1 - w) * p[x][ch]);
            }
        }
    }
}

// A lens reflection over each eye: a bright, nearly white patch hiding the iris.
void glare(cv::Mat& image, const std::vector<cv::Point>& eyes, double radius, cv::RNG& rng) {
    for (const cv::Point& eye : eyes) {
        const cv::Point2d centre(eye.x + rng.uniform(-0.3, 0.3) * radius, eye.y + rng.uniform(-0.3, 0.3) * radius);
        // Elliptical patch: wider than tall, with semi-axes scaled from the given radius.
        const double rx = radius * rng.uniform(0.9, 1.4), ry = radius * rng.uniform(0.7, 1.1);
        const double level = rng.uniform(225, 255);
        for (int y = int(centre.y - ry) - 1; y <= int(centre.y + ry) + 1; ++y) {
            if (y < 0 || y >= image.rows) continue;
            cv::Vec3b* p = image.ptr<cv::Vec3b>(y);
            for (int x = int(centre.x - rx) - 1; x <= int(centre.x + rx) + 1; ++x) {
                if (x < 0 || x >= image.cols) continue;
                const double d = std::hypot((x - centre.x) / rx, (y - centre.y) / ry);
                // Distance is normalised so 1 is the ellipse rim; the 0.97 cap keeps a trace of
                // the original pixel even at the centre.
                const float w = 0.97f * discWeight(d, 1.0, 0.5);
                for (int ch = 0; ch < 3; ++ch) p[x][ch] = cv::saturate_cast<uchar>(w * level + (1 - w) * p[x][ch]);
            }
        }
    }
}

// Deep shadow over the eye sockets: the eyes stay in place but the iris sinks into the dark.
void shadow(cv::Mat& image, const std::vector<cv::Point>& eyes, double factor, double eyeDistance) {
    for (const cv::Point& eye : eyes) {
        // The ellipse is sized by the eye distance: 100 pixels apart gives 32 by 20 pixel
        // semi-axes.
        const double rx = 0.32 * eyeDistance, ry = 0.2 * eyeDistance;
        for (int y = int(eye.y - ry) - 1; y <= int(eye.y + ry) + 1; ++y) {
            if (y < 0 || y >= image.rows) continue;
            cv::Vec3b* p = image.ptr<cv::Vec3b>(y);
            for (int x = int(eye.x - rx) - 1; x <= int(eye.x + rx) + 1; ++x) {
                if (x < 0 || x >= image.cols) continue;
                const float w = discWeight(std::hypot((x - eye.x) / rx, (y - eye.y) / ry), 1.0, 0.6);
                // Gain equals factor at the centre and rises to 1 at the rim: factor 0.3 leaves
                // centre pixels at 30% of their value.
                const double gain = 1 - w * (1 - factor);
                for (int ch = 0; ch < 3; ++ch) p[x][ch] = cv::saturate_cast<uchar>(p[x][ch] * gain);
            }
        }
    }
}

// Strands of hair falling over the eyes.
void hair(cv::Mat& image, const std::vector<cv::Point>& eyes, int strands, double eyeDistance, cv::RNG& rng) {
    // One dark colour is shared by every strand drawn in this call.
    const cv::Scalar colour(rng.uniform(5, 40), rng.uniform(10, 50), rng.uniform(15, 70));
    for (const cv::Point& eye : eyes) {
        for (int s = 0; s < strands; ++s) {
            std::vector<cv::Point> curve;
            // Each strand runs from 0.4 eye distances above the eye to 0.4 below through 9 points,
            // bending sideways quadratically by up to a quarter eye distance.
            const double x0 = eye.x + rng.uniform(-0.25, 0.25) * eyeDistance;
            const double bend = rng.uniform(-0.25, 0.25) * eyeDistance;
            for (int k = 0; k <= 8; ++k) {
                const double t = k / 8.0;
                curve.emplace_back(int(x0 + bend * t * t), int(eye.y - 0.4 * eyeDistance + 0.8 * eyeDistance * t));
            }
            const int width = std::max(1, int(eyeDistance * rng.uniform(0.015, 0.05)));
            cv::polylines(image, curve, false, colour, width, cv::LINE_AA);
        }
    }
}

cv::Mat applyAugment(const cv::Mat& base, const Job& job) {
    // An empty recipe returns base with no clone; otherwise work is done on a copy so the caller's
    // base image stays untouched.
    if (job.augment.empty()) return base;
    cv::Mat image = base.clone();
    uint64_t seed = 1;
    const std::vector<std::string> steps = split(job.augment, '+');
    for (const std::string& step : steps)
        if (step.rfind("seed:", 0) == 0) seed = std::stoull(step.substr(5));
    cv::RNG rng(seed);
    // Every random step draws from the same generator in recipe order, and eye-based steps visit
    // eyeB before eyeA, so reordering steps or eyes changes the random values drawn.
    const std::vector<cv::Point> eyes = {job.eyeB, job.eyeA};
    // At least 1 so coincident eye points still give non-zero ellipse sizes in shadow and hair.
    const double eyeDistance = std::max(1.0, cv::norm(job.eyeA - job.eyeB));
    for (const std::string& step : steps) {
        const std::vector<std::string> p = split(step, ':');
        const std::string& name = p[0];
        // value(i) is the i-th number after the step name; it throws when the step has too few,
        // and stod throws on non-numeric text.
        auto value = [&](size_t i) {
            if (i >= p.size()) throw std::runtime_error("augment step " + step + " needs more values");
            return std::stod(p[i]);
        };
        if (name == "seed") continue;
        if (name == "gblur") {
            cv::GaussianBlur(image, image, cv::Size(), value(1));
        } else if (name == "motion") {
            image = motionBlur(image, value(1), value(2));
        } else if (name == "bilateral") {
            // Two passes, with sigmaColor from value(1) and sigmaSpace from value(2); a diameter
            // of -1 lets OpenCV derive it from sigmaSpace, and a separate output is needed because
            // bilateralFilter does not run in place.
            for (int k = 0; k < 2; ++k) {
                cv::Mat smoothed;
                cv::bilateralFilter(image, smoothed, -1, value(1), value(2));
                image = smoothed;
            }
        } else if (name == "jpeg") {
            std::vector<uchar> bytes;
            // A round trip through the JPEG encoder at the given quality, truncated to an integer:
            // 40.7 becomes 40.
            cv::imencode(".jpg", image, bytes, {cv::IMWRITE_JPEG_QUALITY, int(value(1))});
            image = cv::imdecode(bytes, cv::IMREAD_COLOR);
        } else if (name == "downup") {
            cv::Mat small;
            // "downup:4" shrinks to a quarter size and scales back to the exact original size,
            // losing fine detail.
            const double f = 1 / value(1);
            cv::resize(image, small, cv::Size(), f, f, cv::INTER_AREA);
            cv::resize(small, image, image.size(), 0, 0, cv::INTER_LINEAR);
        } else if (name == "halftone") {
            image = halftone(image, value(1));
        } else if (name == "moire") {
            image = moire(image, value(1), rng);
        } else if (name == "noise") {
            image = gaussianNoise(image, value(1), rng);
        } else if (name == "gamma") {
            cv::Mat lut(1, 256, CV_8U);
            // The exponent is applied per level: 0.5 brightens, so level 64 maps to 255 *
            // sqrt(64/255), about 128.
            for (int i = 0; i < 256; ++i) lut.at<uchar>(i) = cv::saturate_cast<uchar>(255 * std::pow(i / 255.0, value(1)));
            cv::LUT(image, lut, image);
        } else if (name == "gain") {
            // Scales every channel with saturation: gain 1.2 turns 220 into 255.
            image.convertTo(image, CV_8UC3, value(1));
        } else if (name == "tint") {
            std::vector<cv::Mat> channels;
            cv::split(image, channels);
            // Takes three factors, value(1) for channel 0 through value(3) for channel 2, each
            // saturated to 8 bits.
            for (int ch = 0; ch < 3; ++ch) channels[ch].convertTo(channels[ch], CV_8U, value(size_t(1 + ch)));
            cv::merge(channels, image);
        } else if (name == "redeye") {
            redEye(image, eyes, value(1), rng);
        } else if (name == "glare") {
            glare(image, eyes, value(1), rng);
        } else if (name == "shadow") {
            shadow(image, eyes, value(1), eyeDistance);
        } else if (name == "hair") {
            hair(image, eyes, int(value(1)), eyeDistance, rng);
        } else {
            throw std::runtime_error("unknown augment step " + step);
        }
    }
    return image;
}

// Copies `part` into out[at, at + part.cols) or leaves NaN there when it is empty.
void place(const cv::Mat& part, cv::Mat& out, int at, int width) {
    // An empty part leaves the slice as it was, which in learnedCheckRows is NaN; the assert
    // enforces that the part's width matches the slot.
    if (part.empty()) return;
    CV_Assert(part.type() == CV_32FC1 && part.rows == 1 && part.cols == width);
    part.copyTo(out.colRange(at, at + width));
}

}  // namespace

// ---- feature rows ----------------------------------------------------------------------------

int learnedRowSize(const std::string& command) {
    // Row widths per command; pose holds three 756-value blocks (upper band, its mirror, central
    // band). Zero for any other command is what isLearnedCheckCommand relies on.
    if (command == "pose") return 3 * 756;
    if (command == "glasses") return vela::kGlassesRowValues + vela::kHiddenEyesRowValues;
    if (command == "texture") return vela::kTextureMultiScaleValues + vela::kTextureSpatialValues;
    if (command == "eyes") return 2 * vela::kEyePairHogValues + vela::kPupilRednessValues;
    if (command == "mouth") return 756;
    return 0;
}

void learnedCheckRow(const std::string& command, const vela::ImageSource& source, const RowPoints& points,
                     cv::Mat out) {
    using namespace vela;
    // out must be exactly one row of that width; in learnedCheckRows it is a view into the output
    // matrix, so writes land there.
    CV_Assert(out.type() == CV_32FC1 && out.rows == 1 && out.cols == learnedRowSize(command));
    if (command == "pose") {
        const cv::Mat upper = bandPatch(source, poseUpperBand(points.face), kPoseUpperPatch);
        // When the upper band patch is empty, both its slices stay untouched.
        if (!upper.empty()) {
            cv::Mat mirrored;
            cv::flip(upper, mirrored, 1);
            place(poseFeatures(upper), out, 0, 756);
            place(poseFeatures(mirrored), out, 756, 756);
        }
        const cv::Mat central = bandPatch(source, poseCentralBand(points.face), kPoseCentralPatch);
        if (!central.empty()) place(poseFeatures(central), out, 1512, 756);
    } else if (command == "glasses") {
        const cv::Mat band = bandPatch(source, glassesEyeBand(points.face), kGlassesPatch);
        if (!band.empty()) place(glassesFeatureRow(band), out, 0, kGlassesRowValues);
        const cv::Mat centre = bandPatch(source, glassesCentreBand(points.face), kGlassesPatch);
        if (!centre.empty()) place(hiddenEyesFeatureRow(centre), out, kGlassesRowValues, kHiddenEyesRowValues);
    } else if (command == "texture") {
        // The texture prep is given the eyes explicitly, with eyeB as left and eyeA as right; an
        // empty prepared face leaves the whole row untouched.
        cv::Point left = points.eyeB, right = points.eyeA;
        cv::Mat face;
        textureImagePrep().prepare(face, source, EYES_GIVEN, left, right, false);
        if (face.empty()) return;
        const TextureFeatures features = textureFeatures(face);
        place(features.multiScale, out, 0, kTextureMultiScaleValues);
        place(features.spatial, out, kTextureMultiScaleValues, kTextureSpatialValues);
    } else if (command == "eyes") {
        cv::Mat patchA, patchB;
        // When the eye patches cannot be cut, the row stays untouched; patches go in B-then-A
        // order, matching the texture branch.
        if (!cutEyePatches(source, points.eyeA, points.eyeB, kEyePatchSize, patchA, patchB)) return;
        const EyePairFeatures features = eyePairHog(patchB, patchA);
        place(features.face, out, 0, kEyePairHogValues);
        place(features.mirror, out, kEyePairHogValues, kEyePairHogValues);
        place(pupilRedness(patchB, patchA), out, 2 * kEyePairHogValues, kPupilRednessValues);
    } else if (command == "mouth") {
        // The mouth features get a results struct with only the two eyes and the mouth filled in.
        AnalysisResults results;
        results.m_eyeA = points.eyeA;
        results.m_eyeB = points.eyeB;
        results.m_mouth = points.mouth;
        place(mouthFeatures(source, results), out, 0, 756);
    }
}

// Writes i.png for each job in list order, cropped to the face rectangle clipped to the image, or
// the whole image when the clipped rectangle is empty.
int previewAugments(const std::string& listPath, const std::string& outDir) {
    const std::vector<Job> jobs = readJobs(listPath);
    for (size_t i = 0; i < jobs.size(); ++i) {
        const cv::Mat image = applyAugment(baseImage(jobs[i]), jobs[i]);
        const cv::Rect face = vela::clipRect(jobs[i].face, image);
        cv::imwrite(outDir + "/" + std::to_string(i) + ".png", face.area() > 0 ? image(face) : image);
    }
    return 0;
}

bool isLearnedCheckCommand(const std::string& command) { return learnedRowSize(command) > 0; }

int learnedCheckRows(const std::string& command, const std::string& listPath, const std::string& outPath) {
    const std::vector<Job> jobs = readJobs(listPath);
    // Every value starts as NaN so parts that could not be computed read as missing in the output.
    cv::Mat out(int(jobs.size()), learnedRowSize(command), CV_32FC1, cv::Scalar(std::numeric_limits<float>::quiet_NaN()));
    std::string baseKey;
    cv::Mat base;
    vela::ImageSource plain;
    for (size_t i = 0; i < jobs.size(); ++i) {
        const Job& job = jobs[i];
        // Scale goes into the key with six decimals; consecutive jobs with the same key reuse the
        // decoded, scaled and flipped base.
        const std::string key = job.path + "|" + std::to_string(job.scale) + "|" + (job.flip ? "1" : "0");
        if (key != baseKey) {
            base = baseImage(job);
            plain = vela::ImageSource(base);
            baseKey = key;
        }
        // Each augmented job starts again from the cached base, which applyAugment clones, so one
        // job's changes never reach the next.
        const vela::ImageSource source = job.augment.empty() ? plain : vela::ImageSource(applyAugment(base, job));
        learnedCheckRow(command, source, RowPoints{job.face, job.eyeA, job.eyeB, job.mouth}, out.row(int(i)));
    }
    // Rows are written only after every job succeeds; an exception in any job stops the run before
    // anything is written.
    writeRows(outPath, out);
    return 0;
}

}  // namespace vela_tools
