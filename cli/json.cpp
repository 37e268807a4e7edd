// SPDX-License-Identifier: MIT
#include "cli/json.h"

#include <algorithm>
#include <cstdio>

namespace korvane::cli {

// Builds ordered JSON values and writes them in two forms. Serialize walks the tree through Write
// and gives its exact structure, while RenderText walks it through Render, which picks key lines,
// a table or a dashed list by the shape of each value. An alternative text matters to the readable
// form alone, where it can stand for a whole object; the compact form ignores it. Both walkers
// append to one string and recurse as deep as the value is nested.
Json& Json::Set(const std::string& key, Json value) {
    // A name already present keeps its place in the order, and its old value is replaced whole,
    // alternative text included.
    for (auto& [name, existing] : fields_)
        if (name == key) return existing = std::move(value);
    fields_.emplace_back(key, std::move(value));
    // The reference points into the vector, so a later Set that adds a field to the same object
    // can move the storage and leave it dangling. Push has the same rule for elements.
    return fields_.back().second;
}

Json& Json::Push(Json value) {
    items_.push_back(std::move(value));
    return items_.back();
}

// Gives nullptr for an absent name. The pointer lasts only as long as the fields are not added to
// or replaced.
const Json* Json::Find(const std::string& key) const {
    for (const auto& [name, value] : fields_)
        if (name == key) return &value;
    return nullptr;
}

namespace {

void Quote(const std::string& text, std::string* out) {
    *out += '"';
    for (const char ch : text) {
        // As unsigned, bytes from 0x80 up are not mistaken for control characters, so UTF-8 text
        // passes through unchanged.
        const auto c = static_cast<unsigned char>(ch);
        switch (c) {
            case '"': *out += "\\\""; break;
            case '\\': *out += "\\\\"; break;
            case '\n': *out += "\\n"; break;
            case '\r': *out += "\\r"; break;
            case '\t': *out += "\\t"; break;
            default:
                if (c < 0x20 || c == 0x7F) {
                    char escaped[8];
                    std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
                    *out += escaped;
                } else {
                    *out += static_cast<char>(c);
                }
        }
    }
    *out += '"';
}

void Write(const Json& v, std::string* out) {
    switch (v.kind()) {
        case Json::Kind::kNull: *out += "null"; break;
        // Booleans are kept in the number field as 0 or 1.
        case Json::Kind::kBool: *out += v.number() ? "true" : "false"; break;
        case Json::Kind::kNumber: *out += std::to_string(v.number()); break;
        case Json::Kind::kString: Quote(v.text(), out); break;
        case Json::Kind::kArray: {
            *out += '[';
            bool first = true;
            for (const Json& item : v.items()) {
                if (!first) *out += ',';
                first = false;
                Write(item, out);
            }
            *out += ']';
            break;
        }
        case Json::Kind::kObject: {
            *out += '{';
            bool first = true;
            for (const auto& [key, item] : v.fields()) {
                if (!first) *out += ',';
                first = false;
                Quote(key, out);
                *out += ':';
                Write(item, out);
            }
            *out += '}';
            break;
        }
    }
}

// Only the readable text changes the key: time_ms is shown as "time ms", while the JSON keeps the
// underscore.
std::string Label(const std::string& key) {
    std::string label = key;
    std::replace(label.begin(), label.end(), '_', ' ');
    return label;
}

// Whatever fits on one line counts as scalar, so an object or array with an alternative text does
// too.
bool IsScalar(const Json& v) {
    return !v.alternative().empty() || (v.kind() != Json::Kind::kArray && v.kind() != Json::Kind::kObject);
}

std::string Scalar(const Json& v) {
    if (!v.alternative().empty()) return v.alternative();
    switch (v.kind()) {
        case Json::Kind::kNull: return "-";
        case Json::Kind::kBool: return v.number() ? "yes" : "no";
        case Json::Kind::kNumber: return std::to_string(v.number());
        case Json::Kind::kString: return v.text();
        default: return "";
    }
}

// An array of objects whose values are all scalars reads best as a table.
bool IsTable(const Json& v) {
    if (v.kind() != Json::Kind::kArray || v.items().empty()) return false;
    for (const Json& row : v.items()) {
        // A row with its own alternative text rules out the table, since its fields are not what
        // should be shown.
        if (row.kind() != Json::Kind::kObject || !row.alternative().empty()) return false;
        for (const auto& field : row.fields())
            if (!IsScalar(field.second)) return false;
    }
    return true;
}

void Table(const Json& v, const std::string& indent, std::string* out) {
    // Rows may have different fields. The columns are the union of their names in the order first
    // met, and a row lacking one gets an empty cell.
    std::vector<std::string> columns;
    for (const Json& row : v.items())
        for (const auto& field : row.fields())
            if (std::find(columns.begin(), columns.end(), field.first) == columns.end()) columns.push_back(field.first);
    std::vector<std::size_t> widths;
    // Starting from the label widths and only ever growing, a width is never below the cell it
    // pads, so the subtraction in emit cannot wrap around.
    for (const std::string& c : columns) widths.push_back(Label(c).size());
    std::vector<std::vector<std::string>> cells;
    for (const Json& row : v.items()) {
        std::vector<std::string> line;
        for (std::size_t c = 0; c < columns.size(); ++c) {
            const Json* cell = row.Find(columns[c]);
            line.push_back(cell ? Scalar(*cell) : "");
            widths[c] = std::max(widths[c], line.back().size());
        }
        cells.push_back(std::move(line));
    }
    auto emit = [&](const std::vector<std::string>& line) {
        std::string text = indent;
        for (std::size_t c = 0; c < line.size(); ++c) {
            text += line[c];
            // Two spaces separate the columns: in a column 5 wide, the cell "2" is followed by 5 -
            // 1 + 2 = 6 spaces. The last column gets none, and spaces left by empty cells at the
            // end are trimmed.
            if (c + 1 < line.size()) text += std::string(widths[c] - line[c].size() + 2, ' ');
        }
        while (!text.empty() && text.back() == ' ') text.pop_back();
        *out += text + "\n";
    };
    std::vector<std::string> header;
    for (const std::string& c : columns) header.push_back(Label(c));
    emit(header);
    for (const auto& line : cells) emit(line);
}

// Objects are tried first, then tables, then plain lists; what remains is a single line. Nested
// values are indented two spaces further, and an empty array or object under a key becomes "none"
// instead of a bare heading.
void Render(const Json& v, const std::string& indent, std::string* out) {
    if (v.kind() == Json::Kind::kObject && v.alternative().empty()) {
        for (const auto& [key, item] : v.fields()) {
            if (IsScalar(item)) {
                *out += indent + Label(key) + ": " + Scalar(item) + "\n";
            } else if (item.items().empty() && item.fields().empty()) {
                *out += indent + Label(key) + ": none\n";
            } else {
                *out += indent + Label(key) + ":\n";
                Render(item, indent + "  ", out);
            }
        }
    } else if (IsTable(v)) {
        Table(v, indent, out);
    } else if (v.kind() == Json::Kind::kArray) {
        for (const Json& item : v.items()) {
            if (IsScalar(item)) {
                *out += indent + "- " + Scalar(item) + "\n";
            } else {
                *out += indent + "-\n";
                Render(item, indent + "  ", out);
            }
        }
    } else {
        *out += indent + Scalar(v) + "\n";
    }
}

}  // namespace

std::string Json::Serialize() const {
    std::string out;
    Write(*this, &out);
    return out;
}

std::string RenderText(const Json& value) {
    std::string out;
    Render(value, "", &out);
    return out;
}

}  // namespace korvane::cli
