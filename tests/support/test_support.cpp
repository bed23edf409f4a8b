#include "support/test_support.h"

#include <sys/stat.h>

#include <opencv2/imgcodecs.hpp>

namespace vela_test {

static bool isDirectory(const std::string& path) {
    struct stat info {};
    return stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

std::string sharedDataDir() {
    if (const char* env = std::getenv("VELA_SHARED_DATA")) return isDirectory(env) ? env : "";
    return isDirectory(VELA_SHARED_DATA) ? VELA_SHARED_DATA : "";
}

cv::Mat astronautPortrait() {
    for (const char* path : {"/usr/lib/python3/dist-packages/skimage/data/astronaut.png",
                             "/usr/share/skimage/data/astronaut.png"}) {
        cv::Mat image = cv::imread(path, cv::IMREAD_COLOR);
        if (!image.empty()) return image;
    }
    return cv::Mat();
}

}  // namespace vela_test
