// JSON-lines form of a DosCall, one object per line, no dependencies.
#include "dos_call.h"

#include <cstdio>

namespace dosh {
namespace {

void AppendString(std::string& out, const std::string& s)
{
    out += '"';
    for (unsigned char c : s) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20 || c >= 0x7F) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\u%04x", c);
            out += buf;
        } else {
            out += static_cast<char>(c);
        }
    }
    out += '"';
}

void AppendHex(std::string& out, const char* key, uint8_t v)
{
    char buf[32];
    std::snprintf(buf, sizeof buf, "\"%s\":\"%02X\"", key, v);
    out += buf;
}

template <typename T>
void AppendNumber(std::string& out, const char* key, const std::optional<T>& v)
{
    if (!v)
        return;
    out += ",\"";
    out += key;
    out += "\":";
    out += std::to_string(*v);
}

}  // namespace

std::string ToJson(const DosCall& c)
{
    std::string out = "{";
    AppendHex(out, "ah", c.ah);
    out += ',';
    AppendHex(out, "al", c.al);
    if (!c.path.empty()) {
        out += ",\"path\":";
        AppendString(out, c.path);
    }
    if (c.path_refused)
        out += ",\"path_refused\":true";
    AppendNumber(out, "handle", c.handle);
    AppendNumber(out, "count", c.count);
    AppendNumber(out, "done", c.done);
    AppendNumber(out, "attr", c.attr);
    AppendNumber(out, "date", c.date);
    AppendNumber(out, "time", c.time);
    AppendNumber(out, "position", c.position);
    AppendNumber(out, "paragraphs", c.paragraphs);
    AppendNumber(out, "child_exit", c.child_exit);
    if (c.canonical) {
        out += ",\"canonical\":";
        AppendString(out, *c.canonical);
    }
    if (c.tail) {
        out += ",\"tail\":";
        AppendString(out, *c.tail);
    }
    if (c.ah == 0x4B) {
        out += ",\"env\":[";
        for (size_t i = 0; i < c.env.size(); ++i) {
            if (i)
                out += ',';
            AppendString(out, c.env[i]);
        }
        out += ']';
    }
    out += ",\"error\":" + std::to_string(c.error) + "}";
    return out;
}

}  // namespace dosh
