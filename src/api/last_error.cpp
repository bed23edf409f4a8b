// The calling thread's last error message and the export that hands it out.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>

#include "api/boundary.h"

namespace vela {

namespace {

thread_local std::string t_lastError;

}  // namespace

void setLastError(const char* exportName, const char* text) {
    try {
        t_lastError = std::string(exportName ? exportName : "vela") + ": " + (text ? text : "");
        // OpenCV's messages end with a newline; the caller's output decides line ends.
        while (!t_lastError.empty() && (t_lastError.back() == '\n' || t_lastError.back() == ' '))
            t_lastError.pop_back();
    } catch (...) {
        t_lastError.clear();
    }
}

void clearLastError() { t_lastError.clear(); }

void refuse(const char* reason) {
    try {
        t_lastError = reason ? reason : "";
    } catch (...) {
        t_lastError.clear();
    }
}

const char* lastError() { return t_lastError.c_str(); }

}  // namespace vela

extern "C" VELA_API int32_t VELA_GetLastError(char* buffer, int32_t size) {
    const std::string& message = vela::t_lastError;
    if (buffer && size > 0) {
        const size_t copied = std::min(message.size(), size_t(size) - 1);
        std::memcpy(buffer, message.data(), copied);
        buffer[copied] = '\0';
    }
    return int32_t(std::min<size_t>(message.size(), INT32_MAX));
}
