// One road out for errors: inside the library every broken precondition raises a
// cv::Exception (assertion code -215) carrying the failing expression, the function and the
// source file (from the compiler); the C boundary (api/boundary.h) turns any exception into
// status -1 and keeps its message for VELA_GetLastError.
#pragma once
#include <string>

#include <opencv2/core.hpp>

namespace vela {

// Statuses of internal operations below the exports, beside 0 (done) and -1 (refused); the
// exports map them to their VELA_ codes.
enum InternalStatus : int {
    STATUS_NO_FACE = -2,        // no face to work on (no face found, or an empty face crop)
    STATUS_OUT_OF_MEMORY = -4,  // an allocation failed
};

// Raises cv::Exception(StsAssert) with the given texts; `source` is reduced to its file name.
[[noreturn]] void raiseAssert(const char* expression, const char* function, const char* source, int line);

// Raises cv::Exception with an explicit code (the recogniser's -5 / -210 argument errors).
[[noreturn]] void raiseError(int code, const std::string& message, const char* function, const char* source,
                             int line);

}  // namespace vela

// VL_ASSERT(expr): raises with the text of expr, the calling function and its source file.
#define VL_ASSERT(expr) \
    do { \
        if (!(expr)) ::vela::raiseAssert(#expr, __func__, __FILE__, __LINE__); \
    } while (0)

// VL_ASSERT_TEXT(cond, "text"): raises with a given text (where the text differs from the code).
#define VL_ASSERT_TEXT(cond, text) \
    do { \
        if (!(cond)) ::vela::raiseAssert(text, __func__, __FILE__, __LINE__); \
    } while (0)

// VL_RAISE(code, message): raises cv::Exception(code, message) from the calling function.
#define VL_RAISE(code, message) ::vela::raiseError(code, message, __func__, __FILE__, __LINE__)
