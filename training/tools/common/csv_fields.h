// The plain comma-separated lists the training tools read (no quoting: paths hold no commas).
#pragma once
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace vela_tools {

// A line ending in "\r\n" loses the "\r" too.
inline std::vector<std::string> splitCsv(std::string line) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    std::vector<std::string> fields;
    std::stringstream stream(line);
    std::string field;
    while (std::getline(stream, field, ',')) fields.push_back(field);
    if (!line.empty() && line.back() == ',') fields.emplace_back();
    return fields;
}

// Column name -> index of a header line.
inline std::map<std::string, size_t> csvColumns(const std::string& header) {
    std::map<std::string, size_t> column;
    const std::vector<std::string> names = splitCsv(header);
    for (size_t i = 0; i < names.size(); ++i) column[names[i]] = i;
    return column;
}

}  // namespace vela_tools
