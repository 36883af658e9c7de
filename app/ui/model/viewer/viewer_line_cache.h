#pragma once

#include <cstdint>
#include <list>
#include <optional>
#include <set>
#include <unordered_map>
#include <vector>

#include "ui/model/viewer/viewer_lines.h"

namespace mivra {

// The viewer's line cache: entries by sliver index in insertion order (storing under an index already present keeps
// its place), and the view key of each cached line, which always covers the cached indexes.
class ViewerLineCache {
public:
    ParagraphLineCacheEntryPtr entry(int64_t index) const;
    size_t size() const { return m_entries.size(); }
    bool empty() const { return m_entries.empty(); }
    // Sliver indexes in insertion order.
    std::vector<int64_t> indexes() const { return {m_order.begin(), m_order.end()}; }
    const std::unordered_map<int64_t, GlobalKey>& keys() const { return m_keys; }

    // A new key for the index, replacing an earlier one; returned for the index's entry.
    GlobalKey renewKey(int64_t index);
    void put(ParagraphLineCacheEntryPtr entry);
    // Drops the indexes' keys and entries.
    void erase(const std::set<int64_t>& indexes);
    // Keys first, then entries.
    void clear();

    // First cached line in insertion order with start <= byte <= end.
    std::optional<int64_t> findIndexOfByte(int64_t byte) const;

    // Replaces every entry in place by what `remake` gives for it.
    template <typename F>
    void replaceEach(F&& remake) {
        for (auto& [index, slot] : m_entries) slot.entry = remake(slot.entry);
    }

private:
    struct Slot {
        ParagraphLineCacheEntryPtr entry;
        std::list<int64_t>::iterator order;
    };
    std::unordered_map<int64_t, Slot> m_entries;
    std::list<int64_t> m_order;
    std::unordered_map<int64_t, GlobalKey> m_keys;
};

}  // namespace mivra
