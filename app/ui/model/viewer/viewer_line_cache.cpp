// The viewer's line cache: an insertion-ordered map of entries beside the view keys of the same indexes.

#include "ui/model/viewer/viewer_line_cache.h"

namespace mivra {

// Lookups by index go through a hash map, while a linked list holds the insertion order. Each slot
// keeps its list iterator, so put and erase update both without searching the list.
ParagraphLineCacheEntryPtr ViewerLineCache::entry(int64_t index) const {
    const auto it = m_entries.find(index);
    return it == m_entries.end() ? nullptr : it->second.entry;
}

GlobalKey ViewerLineCache::renewKey(int64_t index) {
    return m_keys[index] = GlobalKey::create();
}

void ViewerLineCache::put(ParagraphLineCacheEntryPtr entry) {
    // Read before the move below, which leaves `entry` null.
    const int64_t index = entry->index;
    auto it = m_entries.find(index);
    if (it != m_entries.end()) {
        it->second.entry = std::move(entry);
        return;
    }
    m_order.push_back(index);
    m_entries.emplace(index, Slot{std::move(entry), std::prev(m_order.end())});
}

void ViewerLineCache::erase(const std::set<int64_t>& indexes) {
    for (const int64_t i : indexes) {
        // Done before the entry check, since renewKey can leave a key without an entry.
        m_keys.erase(i);
        const auto it = m_entries.find(i);
        if (it == m_entries.end()) continue;
        m_order.erase(it->second.order);
        m_entries.erase(it);
    }
}

void ViewerLineCache::clear() {
    m_keys.clear();
    m_entries.clear();
    m_order.clear();
}

std::optional<int64_t> ViewerLineCache::findIndexOfByte(int64_t byte) const {
    for (const int64_t index : m_order) {
        const Line& line = m_entries.at(index).entry->line;
        if (line.start <= byte && byte <= line.end) return index;
    }
    return std::nullopt;
}

}  // namespace mivra
