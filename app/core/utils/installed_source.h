#pragma once

#include <QtGlobal>

#include <functional>
#include <utility>

namespace mivra {

// Where a layer's one shared object comes from, filled once by the providers container: reading it before then, or
// filling it twice, is a programming error that ends the process instead of making a second object.
template <typename T>
class InstalledSource {
public:
    explicit InstalledSource(const char* name) : m_name(name) {}

    T& get() const {
        if (!m_source) qFatal("%s::instance() before the providers container installed one", m_name);
        return m_source();
    }
    void install(std::function<T&()> source) {
        if (m_source) qFatal("%s::install() called twice", m_name);
        m_source = std::move(source);
    }

private:
    const char* m_name;
    std::function<T&()> m_source;
};

}  // namespace mivra
