#include "core/errors.h"

#include <cstring>

namespace vela {

namespace {

// The file name without its folders: the message should not depend on where the tree was built.
const char* fileName(const char* source) {
    const char* slash = source ? std::strrchr(source, '/') : nullptr;
    return slash ? slash + 1 : source;
}

}  // namespace

void raiseAssert(const char* expression, const char* function, const char* source, int line) {
    cv::error(cv::Error::StsAssert, expression, function, fileName(source), line);
    throw 0;  // cv::error never returns
}

void raiseError(int code, const std::string& message, const char* function, const char* source, int line) {
    cv::error(code, message, function, fileName(source), line);
    throw 0;
}

}  // namespace vela
