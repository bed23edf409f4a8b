#include "core/errors.h"

namespace vela {

void raiseAssert(const char* expression, const char* function, const char* source, int line) {
    cv::error(cv::Error::StsAssert, expression, function, source, line);
    throw 0;  // cv::error never returns
}

void raiseError(int code, const std::string& message, const char* function, const char* source, int line) {
    cv::error(code, message, function, source, line);
    throw 0;
}

}  // namespace vela
