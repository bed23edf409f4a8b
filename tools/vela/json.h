// A small JSON writer: objects, arrays, strings, numbers, booleans and null, compact (one line,
// for JSON Lines) or indented.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace vela_tool {

class JsonWriter {
public:
    explicit JsonWriter(bool indented = false) : m_indented(indented) {}

    JsonWriter& beginObject();
    JsonWriter& endObject();
    JsonWriter& beginArray();
    JsonWriter& endArray();
    JsonWriter& key(const std::string& name);
    JsonWriter& value(const std::string& text);
    JsonWriter& value(const char* text) { return value(std::string(text)); }
    JsonWriter& value(bool flag);
    JsonWriter& value(int64_t number);
    JsonWriter& value(int32_t number) { return value(int64_t(number)); }
    JsonWriter& value(double number);  // NaN and infinities are written as null
    JsonWriter& null();
    // A value already in JSON form (e.g. a nested document).
    JsonWriter& raw(const std::string& json);

    const std::string& text() const { return m_text; }

private:
    void beforeValue();
    void newline();

    bool m_indented;
    std::string m_text;
    std::vector<bool> m_hasItems;  // per open container
    bool m_afterKey = false;
};

std::string jsonEscape(const std::string& text);

}  // namespace vela_tool
