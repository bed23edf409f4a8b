// Process-wide objects made while the library loads.
#include <new>
#include <string>

#include "api/boundary.h"

namespace vela {

namespace {

class VlQualityController {
public:
    VlQualityController() : m_detector(new (std::nothrow) VlFaceDetector) {}
    virtual ~VlQualityController() { delete m_detector; }
    VlFaceDetector* detector() const { return m_detector; }

private:
    VlFaceDetector* m_detector;
};

VlQualityController& controller() {
    static VlQualityController instance;
    return instance;
}

// Constructed during static initialisation, as the library loads.
const VlQualityController& g_controllerAtLoad = controller();

thread_local std::string t_lastError;

}  // namespace

VlFaceDetector* faceDetector() { return controller().detector(); }

void setLastError(const char* text) {
    try {
        t_lastError = text ? text : "";
    } catch (...) {
    }
}

const char* lastError() { return t_lastError.c_str(); }

}  // namespace vela
