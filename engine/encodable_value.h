#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <variant>
#include <vector>

namespace mivra::engine {

class EncodableValue;
using EncodableList = std::vector<EncodableValue>;
using EncodableMap = std::map<std::string, EncodableValue>;
using EncodableBytes = std::vector<uint8_t>;

// A value that crosses a channel: null, bool, 64-bit int, double, string (UTF-8), bytes, list or string-keyed map.
using EncodableVariant =
    std::variant<std::monostate, bool, int64_t, double, std::string, EncodableBytes, EncodableList, EncodableMap>;

class EncodableValue : public EncodableVariant {
public:
    using EncodableVariant::EncodableVariant;
    EncodableValue() = default;
    EncodableValue(const char* text) : EncodableVariant(std::string(text)) {}
    EncodableValue(int value) : EncodableVariant(static_cast<int64_t>(value)) {}

    bool isNull() const { return std::holds_alternative<std::monostate>(*this); }
    template <typename T>
    bool is() const {
        return std::holds_alternative<T>(*this);
    }
    template <typename T>
    const T* getIf() const {
        return std::get_if<T>(this);
    }

    // The value under `key` when this is a map holding it, else nullptr.
    const EncodableValue* find(const std::string& key) const {
        const auto* map = getIf<EncodableMap>();
        if (!map) return nullptr;
        auto it = map->find(key);
        return it == map->end() ? nullptr : &it->second;
    }
};

}  // namespace mivra::engine
