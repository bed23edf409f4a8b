#include "measure/openness.h"

#include <cmath>

namespace vela {
namespace {

double distance(cv::Point2f a, cv::Point2f b) { return std::hypot(a.x - b.x, a.y - b.y); }

// Mean of the two eyelid gaps over the corner-to-corner width of the eye starting at `first`.
double eyeOpenness(const Landmarks& p, int first) {
    const double width = distance(p[first], p[first + 3]);
    if (width <= 0) return 0;
    const double gap = (distance(p[first + 1], p[first + 5]) + distance(p[first + 2], p[first + 4])) / 2;
    return gap / width;
}

}  // namespace

Openness openness(const Landmarks& p) {
    Openness o;
    o.eyeLeft = eyeOpenness(p, 36);
    o.eyeRight = eyeOpenness(p, 42);
    const auto eyes = eyeCentres(p);
    const double eyeDistance = distance(eyes[0], eyes[1]);
    if (eyeDistance > 0)
        o.mouth = (distance(p[61], p[67]) + distance(p[62], p[66]) + distance(p[63], p[65])) / 3 / eyeDistance;
    return o;
}

}  // namespace vela
