/*
 * Entries lie in a vector in insertion order, and a hash gives each key's position there, so
 * lookup needs no scan and iteration follows the vector. Every change must keep both in step: the
 * position stored for a key is where its entry lies. Pointers from find() go into the vector, so
 * an insertion or erasure can invalidate them.
 */
#pragma once

#include <QHash>
#include <QString>
#include <utility>
#include <vector>

namespace mivra {

// A map from text keys that keeps insertion order; replacing the value of a key keeps its place.
template <typename V>
class OrderedMap {
public:
    using Entry = std::pair<QString, V>;

    void insertOrAssign(const QString& key, V value) {
        auto it = m_index.constFind(key);
        if (it != m_index.constEnd()) {
            m_entries[*it].second = std::move(value);
            return;
        }
        // The size before the append is the new position: with three entries the key gets 3.
        m_index.insert(key, m_entries.size());
        m_entries.emplace_back(key, std::move(value));
    }
    const V* find(const QString& key) const {
        auto it = m_index.constFind(key);
        return it == m_index.constEnd() ? nullptr : &m_entries[*it].second;
    }
    V* find(const QString& key) {
        auto it = m_index.constFind(key);
        return it == m_index.constEnd() ? nullptr : &m_entries[*it].second;
    }
    bool contains(const QString& key) const { return m_index.contains(key); }
    bool erase(const QString& key) {
        auto it = m_index.constFind(key);
        if (it == m_index.constEnd()) return false;
        const size_t at = *it;
        m_entries.erase(m_entries.begin() + at);
        m_index.remove(key);
        // Later entries moved down by one: erasing position 1 of four rewrites 2 and 3 as 1 and 2,
        // so erasing costs time linear in the entries behind it.
        for (size_t i = at; i < m_entries.size(); ++i) m_index[m_entries[i].first] = i;
        return true;
    }
    void clear() {
        m_entries.clear();
        m_index.clear();
    }
    size_t size() const { return m_entries.size(); }
    bool empty() const { return m_entries.empty(); }
    auto begin() const { return m_entries.begin(); }
    auto end() const { return m_entries.end(); }

private:
    std::vector<Entry> m_entries;
    QHash<QString, size_t> m_index;
};

}  // namespace mivra
