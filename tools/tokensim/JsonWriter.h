#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tokensim {

// Builds compact JSON text (one line). Commas are placed by the writer; the caller keeps
// keys and values in turn inside objects.
class JsonWriter {
  public:
    JsonWriter& BeginObject();
    JsonWriter& EndObject();
    JsonWriter& BeginArray();
    JsonWriter& EndArray();
    JsonWriter& Key(std::string_view name);
    // Bytes that are not well-formed UTF-8 become U+FFFD; control characters are escaped.
    JsonWriter& String(std::string_view utf8);
    JsonWriter& Number(std::uint64_t value);
    JsonWriter& Bool(bool value);
    JsonWriter& Null();

    const std::string& Text() const { return text_; }

  private:
    void BeforeValue();

    std::string text_;
    // One entry per open object or array: whether it has a member yet.
    std::vector<bool> hasMember_;
    bool afterKey_ = false;
};

// `utf8` as a JSON string literal, quotes included.
std::string JsonString(std::string_view utf8);

}  // namespace tokensim
