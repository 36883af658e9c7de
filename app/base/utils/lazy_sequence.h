#pragma once

#include <functional>
#include <iterator>
#include <optional>
#include <utility>
#include <vector>

namespace mivra {

// A sequence computed element by element as the caller iterates: nothing runs before the first element is asked
// for, and a caller that stops early pays for nothing more. Single pass: iterate it once, with range-for or next().
template <typename T>
class LazySequence {
public:
    using Next = std::function<std::optional<T>()>;

    explicit LazySequence(Next next) : m_next(std::move(next)) {}

    // The next element, or none at the end.
    std::optional<T> next() {
        if (m_done) return std::nullopt;
        std::optional<T> value = m_next();
        if (!value) m_done = true;
        return value;
    }

    class iterator {
    public:
        using iterator_category = std::input_iterator_tag;
        using value_type = T;
        using difference_type = std::ptrdiff_t;
        using pointer = const T*;
        using reference = const T&;

        iterator() = default;
        explicit iterator(LazySequence* sequence) : m_sequence(sequence), m_current(sequence->next()) {}
        const T& operator*() const { return *m_current; }
        const T* operator->() const { return &*m_current; }
        iterator& operator++() {
            m_current = m_sequence->next();
            return *this;
        }
        void operator++(int) { ++*this; }
        friend bool operator==(const iterator& it, std::default_sentinel_t) { return !it.m_current; }

    private:
        LazySequence* m_sequence = nullptr;
        std::optional<T> m_current;
    };

    iterator begin() { return iterator(this); }
    std::default_sentinel_t end() { return {}; }

    // Every remaining element.
    std::vector<T> toVector() {
        std::vector<T> out;
        while (std::optional<T> value = next()) out.push_back(std::move(*value));
        return out;
    }

private:
    Next m_next;
    bool m_done = false;
};

}  // namespace mivra
