#pragma once

#include <algorithm>
#include <utility>
#include <vector>

namespace mivra {

// A small map that keeps insertion order and compares keys with ==, so shared pointers are keys by identity.
// The shortcut maps hold a few dozen entries, where a vector beats any tree.
template <typename K, typename V>
class InsertionOrderedMap {
public:
    using value_type = std::pair<K, V>;
    using const_iterator = typename std::vector<value_type>::const_iterator;

    const_iterator begin() const { return m_items.begin(); }
    const_iterator end() const { return m_items.end(); }
    size_t size() const { return m_items.size(); }
    bool empty() const { return m_items.empty(); }

    const V* find(const K& key) const {
        auto it = locate(key);
        return it == m_items.end() ? nullptr : &it->second;
    }
    V* find(const K& key) {
        auto it = std::find_if(m_items.begin(), m_items.end(), [&](const value_type& v) { return v.first == key; });
        return it == m_items.end() ? nullptr : &it->second;
    }
    bool contains(const K& key) const { return locate(key) != m_items.end(); }

    // An existing key keeps its place; a new key comes last.
    void set(const K& key, V value) {
        auto it = std::find_if(m_items.begin(), m_items.end(), [&](const value_type& v) { return v.first == key; });
        if (it != m_items.end())
            it->second = std::move(value);
        else
            m_items.emplace_back(key, std::move(value));
    }
    bool erase(const K& key) {
        auto it = std::find_if(m_items.begin(), m_items.end(), [&](const value_type& v) { return v.first == key; });
        if (it == m_items.end()) return false;
        m_items.erase(it);
        return true;
    }

private:
    const_iterator locate(const K& key) const {
        return std::find_if(m_items.begin(), m_items.end(), [&](const value_type& v) { return v.first == key; });
    }
    std::vector<value_type> m_items;
};

}  // namespace mivra
