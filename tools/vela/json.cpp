/*
 * Builds JSON text into one string as calls arrive. Every value-writing call first goes through
 * beforeValue, which adds the comma between siblings and, when indented, a newline and
 * indentation. m_hasItems is a stack with one flag per open container, recording whether it
 * already holds an item. m_afterKey lets the value that follows a key skip that separator. Callers
 * must balance begin and end calls, call end only with a container open, and give each value in an
 * object a key first.
 */
#include "json.h"

#include <cmath>
#include <cstdio>

namespace vela_tool {

std::string jsonEscape(const std::string& text) {
    std::string out = "\"";
    for (unsigned char c : text) {
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            default:
                if (c < 0x20) {
                    char escaped[8];
                    std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
                    out += escaped;
                } else {
                    out += char(c);  // UTF-8 passes through
                }
        }
    }
    return out + "\"";
}

void JsonWriter::newline() {
    if (!m_indented) return;
    m_text += '\n';
    // Two spaces per open container, so an item two levels deep starts four spaces in.
    m_text.append(2 * m_hasItems.size(), ' ');
}

void JsonWriter::beforeValue() {
    if (m_afterKey) {
        m_afterKey = false;
        return;
    }
    // A top-level value needs no separator.
    if (m_hasItems.empty()) return;
    if (m_hasItems.back()) m_text += ',';
    m_hasItems.back() = true;
    newline();
}

JsonWriter& JsonWriter::beginObject() {
    beforeValue();
    m_text += '{';
    m_hasItems.push_back(false);
    return *this;
}

JsonWriter& JsonWriter::endObject() {
    const bool hadItems = m_hasItems.back();
    m_hasItems.pop_back();
    // An empty container closes on the same line, giving {} or [].
    if (hadItems) newline();
    m_text += '}';
    return *this;
}

JsonWriter& JsonWriter::beginArray() {
    beforeValue();
    m_text += '[';
    m_hasItems.push_back(false);
    return *this;
}

JsonWriter& JsonWriter::endArray() {
    const bool hadItems = m_hasItems.back();
    m_hasItems.pop_back();
    if (hadItems) newline();
    m_text += ']';
    return *this;
}

JsonWriter& JsonWriter::key(const std::string& name) {
    beforeValue();
    m_text += jsonEscape(name);
    m_text += m_indented ? ": " : ":";
    // The next value follows the key directly, with no comma and no newline.
    m_afterKey = true;
    return *this;
}

JsonWriter& JsonWriter::value(const std::string& text) {
    beforeValue();
    m_text += jsonEscape(text);
    return *this;
}

JsonWriter& JsonWriter::value(bool flag) {
    beforeValue();
    m_text += flag ? "true" : "false";
    return *this;
}

JsonWriter& JsonWriter::value(int64_t number) {
    beforeValue();
    m_text += std::to_string(number);
    return *this;
}

JsonWriter& JsonWriter::value(double number) {
    beforeValue();
    if (!std::isfinite(number)) {
        m_text += "null";
        return *this;
    }
    char text[40];
    // Doubles with more significant digits are rounded, so 0.1234567891 is written as 0.123456789.
    std::snprintf(text, sizeof text, "%.9g", number);  // enough digits to give the float back
    m_text += text;
    return *this;
}

JsonWriter& JsonWriter::null() {
    beforeValue();
    m_text += "null";
    return *this;
}

JsonWriter& JsonWriter::raw(const std::string& json) {
    beforeValue();
    m_text += json;
    return *this;
}

}  // namespace vela_tool
