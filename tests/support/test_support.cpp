/*
 * Finds the shared data folder from an environment variable or a build-time path, reads the
 * skimage astronaut portrait from the first install path that decodes, and maps zero-filled byte
 * spans whose last byte sits just before an inaccessible page.
 */
#include "support/test_support.h"

#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <stdexcept>

#include <opencv2/imgcodecs.hpp>

namespace vela_test {

static bool isDirectory(const std::string& path) {
    struct stat info {};
    return stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

std::string sharedDataDir() {
    // A set VELA_SHARED_DATA wins even when it is not a directory; the answer is then "" and the
    // built-in path is not tried.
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

GuardedBytes::GuardedBytes(size_t size) {
    const size_t page = size_t(sysconf(_SC_PAGESIZE));
    // Rounds up to whole pages and adds one guard page: with 4096-byte pages, 5000 bytes give 8192
    // + 4096 = 12288.
    m_span = (size + page - 1) / page * page + page;
    void* base = mmap(nullptr, m_span, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (base == MAP_FAILED) throw std::runtime_error("GuardedBytes: mmap failed");
    m_base = static_cast<unsigned char*>(base);
    if (mprotect(m_base + m_span - page, page, PROT_NONE) != 0) throw std::runtime_error("GuardedBytes: mprotect failed");
    // The data begins size bytes before the guard page so its end touches it.
    m_data = m_base + m_span - page - size;
}

GuardedBytes::~GuardedBytes() { munmap(m_base, m_span); }

}  // namespace vela_test
