// The calling frame every export runs through: it checks that the library initialised
// (the face-detector object exists), runs the operation, and maps any exception to -1 so
// that nothing but a status code crosses the C boundary.
#pragma once
#include <cstdint>
#include <exception>

#include "vela/vela.h"

namespace vela {

class VlFaceDetector {
public:
    virtual ~VlFaceDetector() = default;
};

// The process-wide face-detector object; null when initialisation failed.
VlFaceDetector* faceDetector();

enum class Frame { CheckDetector, RegistriesOnly };

// Logs nothing; keeps the last failure text per thread for diagnostics (tools print it).
void setLastError(const char* text);
const char* lastError();

template <class Operation>
int32_t runExport(Frame frame, Operation&& operation) noexcept {
    try {
        if (frame == Frame::CheckDetector && faceDetector() == nullptr) return VELA_ERROR;
        return static_cast<int32_t>(operation());
    } catch (const std::exception& e) {
        setLastError(e.what());
        return VELA_ERROR;
    } catch (...) {
        setLastError("unknown error");
        return VELA_ERROR;
    }
}

}  // namespace vela
