// SPDX-License-Identifier: MIT
// A small JSON value: what every subcommand reports, written either as one
// JSON object or as readable text. Objects keep their fields in the order
// they were added, so that the text reads in the order of the exchange.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace korvane::cli {

class Json {
public:
    enum class Kind { kNull, kBool, kNumber, kString, kArray, kObject };

    Json() = default;
    Json(bool value) : kind_(Kind::kBool), number_(value) {}
    Json(int value) : kind_(Kind::kNumber), number_(value) {}
    Json(std::int64_t value) : kind_(Kind::kNumber), number_(value) {}
    Json(std::uint32_t value) : kind_(Kind::kNumber), number_(value) {}
    Json(std::size_t value) : kind_(Kind::kNumber), number_(static_cast<std::int64_t>(value)) {}
    Json(const char* value) : kind_(Kind::kString), text_(value) {}
    Json(std::string value) : kind_(Kind::kString), text_(std::move(value)) {}

    static Json Array() { return Json(Kind::kArray); }
    static Json Object() { return Json(Kind::kObject); }

    // Adds a field to an object (replacing one of the same name) or an
    // element to an array; returns the value added.
    Json& Set(const std::string& key, Json value);
    Json& Push(Json value);
    const Json* Find(const std::string& key) const;

    // What the readable text shows instead of the structure, e.g.
    // "RC_TIMEOUT (-5): nothing arrived within the wait".
    Json& WithText(std::string text) {
        text_alt_ = std::move(text);
        return *this;
    }

    Kind kind() const { return kind_; }
    std::int64_t number() const { return number_; }
    const std::string& text() const { return text_; }
    const std::string& alternative() const { return text_alt_; }
    const std::vector<Json>& items() const { return items_; }
    const std::vector<std::pair<std::string, Json>>& fields() const { return fields_; }

    // Compact JSON on one line.
    std::string Serialize() const;

private:
    explicit Json(Kind kind) : kind_(kind) {}

    Kind kind_ = Kind::kNull;
    std::int64_t number_ = 0;
    std::string text_;
    std::string text_alt_;
    std::vector<Json> items_;
    std::vector<std::pair<std::string, Json>> fields_;
};

// Text of a value as a reader sees it: scalars plainly, the alternative
// text where one is set, objects as indented "key: value" lines, arrays of
// flat objects as a table.
std::string RenderText(const Json& value);

}  // namespace korvane::cli
