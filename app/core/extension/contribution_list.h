#pragma once

#include <stdexcept>
#include <vector>

namespace mivra {

// A contribution list was changed while it was being walked.
class ConcurrentModificationError : public std::logic_error {
public:
    ConcurrentModificationError() : std::logic_error("Concurrent modification during iteration") {}
};

// A growable list of contributions. A walk fails with ConcurrentModificationError when the list changes under it.
template <typename T>
class ContributionList {
public:
    void add(T item) {
        m_items.push_back(std::move(item));
        ++m_modifications;
    }
    void clear() {
        m_items.clear();
        ++m_modifications;
    }
    const std::vector<T>& items() const { return m_items; }
    size_t size() const { return m_items.size(); }
    bool empty() const { return m_items.empty(); }

    // Calls `visit` on each item in order.
    template <typename F>
    void forEach(F&& visit) const {
        const auto start = m_modifications;
        for (size_t i = 0; i < m_items.size(); ++i) {
            // Copied: the call may change the list.
            T item = m_items[i];
            visit(item);
            if (m_modifications != start) throw ConcurrentModificationError();
        }
    }

private:
    std::vector<T> m_items;
    unsigned long m_modifications = 0;
};

}  // namespace mivra
