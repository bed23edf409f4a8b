// The plain comma-separated lists the training tools read (no quoting: paths hold no commas).
#pragma once
#include <fstream>
#include <initializer_list>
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

// Opens the list at `path` and reads its header into `columns`. Returns "" or what is wrong: the
// file cannot be read, or its header lacks one of the `required` columns.
inline std::string openCsvList(const std::string& path, std::initializer_list<const char*> required, std::ifstream& in,
                               std::map<std::string, size_t>& columns) {
    in.open(path);
    std::string header;
    if (!in || !std::getline(in, header)) return "cannot read " + path;
    columns = csvColumns(header);
    for (const char* name : required)
        if (!columns.count(name)) return path + ": the list needs the column " + name;
    return "";
}

}  // namespace vela_tools
