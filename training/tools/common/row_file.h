// Float32 row files shared with the training scripts: the 4 bytes "VLR1", int32 rows, int32
// columns (little endian), then the values row by row.
#pragma once
#include <cstdint>
#include <cstring>
#include <fstream>
#include <stdexcept>
#include <string>

#include <opencv2/core.hpp>

namespace vela_tools {

// Each row is written through its own pointer, so a matrix that is not continuous in memory, such
// as a column slice, still comes out packed row by row.
inline void writeRows(const std::string& path, const cv::Mat& rows) {
    CV_Assert(rows.type() == CV_32FC1 || rows.empty());
    std::ofstream out(path, std::ios::binary);
    if (!out) throw std::runtime_error("cannot write " + path);
    const int32_t shape[2] = {rows.rows, rows.empty() ? 0 : rows.cols};
    out.write("VLR1", 4);
    out.write(reinterpret_cast<const char*>(shape), sizeof(shape));
    for (int r = 0; r < rows.rows; ++r)
        out.write(reinterpret_cast<const char*>(rows.ptr<float>(r)), sizeof(float) * rows.cols);
    // A failed stream stays failed, so this one check catches a failure in any of the writes
    // above.
    if (!out) throw std::runtime_error("cannot write " + path);
}

inline cv::Mat readRows(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    char magic[4] = {};
    int32_t shape[2] = {};
    in.read(magic, 4);
    in.read(reinterpret_cast<char*>(shape), sizeof(shape));
    // This one check rejects a file that cannot be opened, one shorter than the 12-byte header,
    // the wrong magic, and negative counts.
    if (!in || std::memcmp(magic, "VLR1", 4) != 0 || shape[0] < 0 || shape[1] < 0)
        throw std::runtime_error(path + " is not a row file");
    cv::Mat rows(shape[0], shape[1], CV_32FC1);
    // A freshly made matrix is continuous, so one read fills every value; with no values the read
    // is skipped and a header-only file is accepted.
    if (rows.total() > 0) in.read(reinterpret_cast<char*>(rows.data), sizeof(float) * rows.total());
    if (!in) throw std::runtime_error(path + " is shorter than its header says");
    return rows;
}

// The whole file comes back as raw bytes: binary mode keeps line endings unchanged.
inline std::string readText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + path);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace vela_tools
