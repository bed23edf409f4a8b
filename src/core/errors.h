// One road out for errors: inside the library every broken precondition raises a
// cv::Exception (assertion code -215) carrying the failing expression, the function and the
// source name; the C boundary (api/boundary.h) turns any exception into status -1.
#pragma once
#include <opencv2/core.hpp>

namespace vela {

// Raises cv::Exception(StsAssert) with the given texts.
[[noreturn]] void raiseAssert(const char* expression, const char* function, const char* source, int line);

// Raises cv::Exception with an explicit code (the recogniser's -5 / -210 argument errors).
[[noreturn]] void raiseError(int code, const std::string& message, const char* function, const char* source,
                             int line);

}  // namespace vela

// VL_ASSERT(expr, "Function::name", "sourceName"): raises with the text of expr.
#define VL_ASSERT(expr, function, source) \
    do { \
        if (!(expr)) ::vela::raiseAssert(#expr, function, source, __LINE__); \
    } while (0)

// VL_ASSERT_TEXT(cond, "text", ...): raises with a given text (where the text differs from the code).
#define VL_ASSERT_TEXT(cond, text, function, source) \
    do { \
        if (!(cond)) ::vela::raiseAssert(text, function, source, __LINE__); \
    } while (0)
