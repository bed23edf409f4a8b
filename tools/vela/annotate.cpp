/*
 * Draws an analysis outcome onto a copy of the photograph with a legend panel beside it, and makes
 * thumbnails with the eyes and mouth marked. annotatedImage first marks the photo: background
 * tint, crop outline and face box, then eyes, mouth and mid-face point when the record has them.
 * It then runs drawLegend twice through Legend: once on an empty panel only to measure the rows
 * the text needs, then on a panel cut from a canvas made tall enough. The marker colours are
 * shared by the marks and the legend swatches, so that each entry matches what it labels.
 */
#include "annotate.h"

#include <algorithm>
#include <cmath>

#include <opencv2/imgproc.hpp>

#include "cli.h"

namespace vela_tool {

namespace {

// Marker colours (BGR), shared by the drawing and its legend.
const cv::Scalar kFaceBoxColour(0, 220, 255);
const cv::Scalar kEyeColour(60, 255, 60);
const cv::Scalar kMouthColour(0, 140, 255);
const cv::Scalar kMidFaceColour(255, 60, 255);
const cv::Scalar kCropColour(255, 200, 0);
const cv::Scalar kBackgroundTint(255, 90, 0);
const cv::Scalar kPassColour(60, 170, 60);
const cv::Scalar kFailColour(40, 40, 220);
const cv::Scalar kTextColour(30, 30, 30);
const cv::Scalar kPanelColour(245, 245, 245);

cv::Point eyeA(const ImageAnalysisResult& r) { return {r.eyeAX, r.eyeAY}; }
cv::Point eyeB(const ImageAnalysisResult& r) { return {r.eyeBX, r.eyeBY}; }
cv::Point mouth(const ImageAnalysisResult& r) { return {r.mouthX, r.mouthY}; }

// Points count as known only for a successful analysis whose eyeA is not at (0, 0), the value a
// record holds when its eyes are unknown. Otherwise all point markers and their legend entries are
// skipped.
bool pointsKnown(const AnalysisOutcome& outcome) {
    return outcome.error.empty() && outcome.status == VELA_OK && eyeA(outcome.record) != cv::Point(0, 0);
}

void drawCross(cv::Mat& image, const cv::Point& at, int arm, const cv::Scalar& colour, int thickness) {
    cv::line(image, at - cv::Point(arm, 0), at + cv::Point(arm, 0), colour, thickness, cv::LINE_AA);
    cv::line(image, at - cv::Point(0, arm), at + cv::Point(0, arm), colour, thickness, cv::LINE_AA);
}

void drawDiamond(cv::Mat& image, const cv::Point& at, int radius, const cv::Scalar& colour, int thickness) {
    const std::vector<cv::Point> corners{at + cv::Point(0, -radius), at + cv::Point(radius, 0),
                                         at + cv::Point(0, radius), at + cv::Point(-radius, 0)};
    cv::polylines(image, corners, true, colour, thickness, cv::LINE_AA);
}

// The eyes: a ring around each centre and a small cross on it, sized by the eye distance.
void drawEyes(cv::Mat& image, const ImageAnalysisResult& r, int thickness) {
    // The eye distance is held at 1 or more so that coincident eyes still get a mark. The ring's
    // radius is 12% of it, at least 3 pixels: eyes 100 px apart give radius 12 and a cross arm of
    // 4.
    const double eyeDistance = std::max(1.0, cv::norm(eyeA(r) - eyeB(r)));
    const int radius = std::max(3, int(std::lround(eyeDistance * 0.12)));
    for (const cv::Point& eye : {eyeA(r), eyeB(r)}) {
        cv::circle(image, eye, radius, kEyeColour, thickness, cv::LINE_AA);
        drawCross(image, eye, std::max(2, radius / 3), kEyeColour, std::max(1, thickness / 2));
    }
}

// Mask pixels that are non-zero take a 60/40 blend of the photo and the tint colour. A missing or
// wrongly sized mask leaves the image untouched.
void tintBackground(cv::Mat& image, const cv::Mat& mask) {
    if (mask.empty() || mask.size() != image.size()) return;
    cv::Mat tinted(image.size(), image.type(), kBackgroundTint);
    cv::addWeighted(image, 0.6, tinted, 0.4, 0, tinted);
    tinted.copyTo(image, mask);
}

// Draws the photograph's marks; returns nothing that the legend needs.
void markPhotograph(cv::Mat& image, const AnalysisOutcome& outcome, const std::vector<cv::Point2f>& cropCorners,
                    const AnnotationDetails& details) {
    // Line thickness grows with the photo, one pixel per 400 pixels of its shorter side, with a
    // minimum of 1. For example, 1200×1600 gives 3.
    const int thickness = std::max(1, int(std::lround(std::min(image.cols, image.rows) / 400.0)));
    // The tint goes down first so that the outlines drawn after it keep their pure colours.
    if (details.known) tintBackground(image, details.backgroundMask);
    // The corners are rounded to whole pixels and drawn as a closed four-sided outline rather than
    // a rectangle, as the crop's transform need not be axis-aligned.
    if (cropCorners.size() == 4) {
        std::vector<cv::Point> corners;
        for (const cv::Point2f& c : cropCorners) corners.emplace_back(int(std::lround(c.x)), int(std::lround(c.y)));
        cv::polylines(image, corners, true, kCropColour, thickness, cv::LINE_AA);
    }
    if (details.known && details.faceBox.area() > 0)
        cv::rectangle(image, details.faceBox, kFaceBoxColour, thickness, cv::LINE_AA);
    if (!pointsKnown(outcome)) return;
    const ImageAnalysisResult& r = outcome.record;
    // Mouth and mid-face marks are 10% of the eye distance, at least 4 pixels.
    const int markSize = std::max(4, int(std::lround(cv::norm(eyeA(r) - eyeB(r)) * 0.1)));
    drawEyes(image, r, thickness);
    if (mouth(r) != cv::Point(0, 0)) drawCross(image, mouth(r), markSize, kMouthColour, thickness);
    if (details.known && details.midFace != cv::Point(0, 0))
        drawDiamond(image, details.midFace, markSize, kMidFaceColour, thickness);
}

// The names of the record's finding flags that are set (the ones whose 1 is a finding).
std::string setFlags(const ImageAnalysisResult& r) {
    // Two fields are inverted: skinColourOk and poseFrontal are findings when 0, so they are
    // listed as "=0". All the others are listed when 1.
    const std::pair<const char*, bool> flags[] = {
        {"backgroundBad", r.backgroundBad}, {"exposureRangeBad", r.exposureRangeBad},
        {"detailClassA", r.detailClassA}, {"skinColourOk=0", !r.skinColourOk}, {"poseFrontal=0", !r.poseFrontal},
        {"poseYawA", r.poseYawA}, {"poseYawB", r.poseYawB}, {"posePitchA", r.posePitchA},
        {"posePitchB", r.posePitchB}, {"glasses", r.glasses}, {"glassesHeavy", r.glassesHeavy},
        {"featureNotFound", r.featureNotFound}, {"eyeStateA0", r.eyeStateA0}, {"eyeStateA2", r.eyeStateA2},
        {"eyeSideTrained", r.eyeSideTrained}, {"eyeSideMirrored", r.eyeSideMirrored},
        {"eyeStateB2", r.eyeStateB2}, {"eyeStateB0", r.eyeStateB0}, {"redPupil", r.redPupil},
        {"mouthPatchFlagged", r.mouthPatchFlagged}, {"mouthStateNotFirst", r.mouthStateNotFirst},
        {"mouthStateSecond", r.mouthStateSecond}};
    std::string text;
    for (const auto& [name, set] : flags)
        if (set) text += (text.empty() ? "" : ", ") + std::string(name);
    // With no flag set, the text reads "none"; the texture score and crop ratio follow in every
    // case.
    return (text.empty() ? "none" : text) + "; textureScore " + formatNumber(r.textureScore, 2) +
           ", cropOutsideRatio " + formatNumber(r.cropOutsideRatio, 3);
}

std::string fileName(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Words broken into lines that fit `width` pixels at the given font size; a word wider than a
// line on its own (a long file name) is broken between characters.
std::vector<std::string> wrapped(const std::string& text, int width, double scale, int thickness) {
    int baseline = 0;
    const auto fits = [&](const std::string& t) {
        return cv::getTextSize(t, cv::FONT_HERSHEY_SIMPLEX, scale, thickness, &baseline).width <= width;
    };
    std::vector<std::string> lines;
    std::string line;
    size_t pos = 0;
    while (pos < text.size()) {
        // find gives npos after the last word, which is clamped to the string's end. pos then
        // skips the space, so two spaces in a row produce an empty word.
        const size_t end = std::min(text.find(' ', pos), text.size());
        std::string word = text.substr(pos, end - pos);
        pos = end + 1;
        const std::string candidate = line.empty() ? word : line + " " + word;
        // Words are joined greedily. A word that still fits extends the current line; otherwise
        // the line is closed and the word starts a new one.
        if (fits(candidate)) {
            line = candidate;
            continue;
        }
        if (!line.empty()) lines.push_back(line);
        line.clear();
        // A word too wide on its own is cut at the longest prefix that fits, tried from one
        // character short of the whole word downwards. The rest becomes the start of the next
        // line.
        while (!fits(word)) {
            size_t cut = word.size() - 1;
            while (cut > 1 && !fits(word.substr(0, cut))) --cut;
            lines.push_back(word.substr(0, cut));
            word.erase(0, cut);
        }
        line = word;
    }
    if (!line.empty()) lines.push_back(line);
    return lines;
}

// The legend's lines, laid out from the top of a panel. With an empty panel nothing is drawn and
// only the height is measured, so that the canvas can be made tall enough before drawing.
class Legend {
public:
    // All sizes scale with unit: at unit 1, the font scale is 0.45, a line is 21 rows and the
    // margin is 12. The cursor m_y starts one margin down.
    Legend(cv::Mat& panel, int width, double unit) : m_panel(panel), m_width(width) {
        m_scale = 0.45 * unit;
        m_thickness = std::max(1, int(std::lround(unit)));
        m_lineHeight = int(std::lround(21 * unit));
        m_margin = int(std::lround(12 * unit));
        m_y = m_margin;
    }

    void heading(const std::string& text, const cv::Scalar& colour, double size = 1.3) {
        // Heading lines use a thicker stroke at size times the body scale. The cursor advances
        // before each line because putText places text by its baseline.
        for (const std::string& line : wrapped(text, m_width - 2 * m_margin, m_scale * size, m_thickness + 1)) {
            m_y += int(m_lineHeight * size);
            if (drawing())
                cv::putText(m_panel, line, {m_margin, m_y}, cv::FONT_HERSHEY_SIMPLEX, m_scale * size, colour,
                            m_thickness + 1, cv::LINE_AA);
        }
        // A third of a line separates a heading from what follows.
        m_y += m_lineHeight / 3;
    }

    // A swatch (drawn by `swatch` in a square of the line's height) and a text.
    template <class Swatch>
    void item(const std::string& text, Swatch swatch, const cv::Scalar& textColour = kTextColour) {
        // The cursor moves to the item's baseline first. The swatch square, 70% of a line high,
        // sits on that baseline at the left margin, and the text starts half a margin to its
        // right.
        m_y += m_lineHeight;
        const int box = int(m_lineHeight * 0.7);
        if (drawing()) swatch(cv::Rect(m_margin, m_y - box, box, box));
        const int x = m_margin + box + m_margin / 2;
        const std::vector<std::string> lines = wrapped(text, m_width - x - m_margin / 2, m_scale, m_thickness);
        for (size_t i = 0; i < lines.size(); ++i) {
            // Continuation lines of a wrapped item are set closer, at four fifths of a line.
            if (i > 0) m_y += m_lineHeight * 4 / 5;
            if (drawing())
                cv::putText(m_panel, lines[i], {x, m_y - 2}, cv::FONT_HERSHEY_SIMPLEX, m_scale, textColour,
                            m_thickness, cv::LINE_AA);
        }
    }

    void gap() { m_y += m_lineHeight / 2; }
    cv::Mat& panel() { return m_panel; }
    int thickness() const { return m_thickness; }
    // The rows used so far, with a bottom margin (text descenders included).
    int height() const { return m_y + m_margin + m_lineHeight / 3; }

private:
    // An empty panel means measuring: every step still advances m_y, so height() is the same
    // whether or not anything was drawn.
    bool drawing() const { return !m_panel.empty(); }

    // Holds a reference to the caller's panel, so a Legend must not outlive it.
    cv::Mat& m_panel;
    int m_width;
    double m_scale;
    int m_thickness;
    int m_lineHeight;
    int m_margin;
    int m_y;
};

// Draws the legend into `panel` (`width` columns), or with an empty panel only measures it;
// returns the rows it needs.
int drawLegend(cv::Mat& panel, int width, double unit, const AnalysisOutcome& outcome, const Verdict& verdict,
               bool cropKnown, const AnnotationDetails& details) {
    // Both passes must make the same calls in the same order. An item added only while drawing
    // would make the measured height too short.
    Legend legend(panel, width, unit);
    legend.heading(fileName(outcome.file), kTextColour, 1.1);
    // An outcome with an error shows only the file name, a notice and the reason, with no verdict.
    if (!outcome.error.empty()) {
        legend.heading("cannot analyse", kFailColour);
        legend.item(outcome.error, [](const cv::Rect&) {});
        return legend.height();
    }
    legend.heading(verdict.passed ? "PASS" : "FAIL", verdict.passed ? kPassColour : kFailColour, 1.6);
    // The swatch lambdas capture the panel and thickness by reference. In the measuring pass they
    // are never called.
    const int t = legend.thickness();
    cv::Mat& p = legend.panel();
    if (details.known && details.faceBox.area() > 0)
        legend.item("face box", [&](const cv::Rect& r) { cv::rectangle(p, r, kFaceBoxColour, t); });
    if (pointsKnown(outcome)) {
        legend.item("eyes", [&](const cv::Rect& r) {
            cv::circle(p, (r.tl() + r.br()) / 2, r.width / 2 - t, kEyeColour, t, cv::LINE_AA);
        });
        if (mouth(outcome.record) != cv::Point(0, 0))
            legend.item("mouth",
                        [&](const cv::Rect& r) { drawCross(p, (r.tl() + r.br()) / 2, r.width / 2, kMouthColour, t); });
    }
    if (details.known && details.midFace != cv::Point(0, 0))
        legend.item("mid-face point",
                    [&](const cv::Rect& r) { drawDiamond(p, (r.tl() + r.br()) / 2, r.width / 2, kMidFaceColour, t); });
    if (cropKnown)
        legend.item("standard 3:4 portrait", [&](const cv::Rect& r) {
            // The crop swatch is a centred rectangle two thirds as wide as the square, an upright
            // shape like the portrait's.
            cv::rectangle(p, cv::Rect(r.x + r.width / 6, r.y, r.width * 2 / 3, r.height), kCropColour, t);
        });
    if (details.known && !details.backgroundMask.empty())
        legend.item("background (tinted)", [&](const cv::Rect& r) { cv::rectangle(p, r, kBackgroundTint, cv::FILLED); });
    legend.gap();
    for (const RequirementResult& req : verdict.requirements) {
        const cv::Scalar colour = req.passed ? kPassColour : kFailColour;
        legend.item(req.title + ": " + req.finding, [&](const cv::Rect& r) { cv::rectangle(p, r, colour, cv::FILLED); },
                    req.passed ? kTextColour : kFailColour);
    }
    if (outcome.status == VELA_OK) {
        legend.gap();
        legend.item("record flags set: " + setFlags(outcome.record), [](const cv::Rect&) {});
    }
    return legend.height();
}

}  // namespace

cv::Mat annotatedImage(const Photo& photo, const AnalysisOutcome& outcome, const Verdict& verdict,
                       const std::vector<cv::Point2f>& cropCorners, const AnnotationDetails& details) {
    cv::Mat marked = photo.pixels.clone();
    markPhotograph(marked, outcome, cropCorners, details);
    // The legend's text keeps a readable size: at least the size that fits 25 lines in 640 rows,
    // larger for taller photographs. A legend longer than the photograph is tall extends the canvas.
    const double unit = std::max(1.0, marked.rows / 900.0);
    // At unit 1 (photos up to 900 rows), the panel is 430 pixels wide. An 1800-row photo gives
    // unit 2 and an 860-pixel panel.
    const int panelWidth = int(std::lround(430 * unit));
    cv::Mat measureOnly;
    const int legendRows = drawLegend(measureOnly, panelWidth, unit, outcome, verdict, cropCorners.size() == 4, details);
    // The canvas is at least 640 rows and tall enough for both the photo and the legend. A shorter
    // photo is centred: 400 rows on a 640-row canvas start at row 120.
    const int rows = std::max({640, marked.rows, legendRows});
    cv::Mat canvas(rows, marked.cols + panelWidth, CV_8UC3, kPanelColour);
    marked.copyTo(canvas(cv::Rect(0, (rows - marked.rows) / 2, marked.cols, marked.rows)));
    // panel is a view into canvas, so the second legend pass writes straight into the returned
    // image.
    cv::Mat panel = canvas(cv::Rect(marked.cols, 0, panelWidth, rows));
    drawLegend(panel, panelWidth, unit, outcome, verdict, cropCorners.size() == 4, details);
    return canvas;
}

cv::Mat markedThumbnail(const Photo& photo, const AnalysisOutcome& outcome, int targetHeight) {
    // The scale maps the photo's height onto targetHeight, and max with 1 avoids dividing by zero
    // on an empty image. Area sampling shrinks and linear sampling enlarges.
    const double scale = double(targetHeight) / std::max(1, photo.pixels.rows);
    cv::Mat thumb;
    cv::resize(photo.pixels, thumb, cv::Size(), scale, scale, scale < 1 ? cv::INTER_AREA : cv::INTER_LINEAR);
    if (!pointsKnown(outcome)) return thumb;
    const ImageAnalysisResult& r = outcome.record;
    const auto scaled = [scale](const cv::Point& p) {
        return cv::Point(int(std::lround(p.x * scale)), int(std::lround(p.y * scale)));
    };
    // The eyes are scaled in a copy of the record because drawEyes reads them from a record. At
    // scale 0.25, an eye at (400, 600) is drawn at (100, 150).
    ImageAnalysisResult small = r;
    small.eyeAX = scaled(eyeA(r)).x, small.eyeAY = scaled(eyeA(r)).y;
    small.eyeBX = scaled(eyeB(r)).x, small.eyeBY = scaled(eyeB(r)).y;
    drawEyes(thumb, small, 1);
    if (mouth(r) != cv::Point(0, 0)) drawCross(thumb, scaled(mouth(r)), 3, kMouthColour, 1);
    return thumb;
}

}  // namespace vela_tool
