#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <memory>
#include <stdexcept>

namespace mivra {

class BasicConfig;
class DatabaseManager;
class FileRepositoryManager;
class RangeRepositoryManager;
class SearchRepository;
class SyncService;

// A process-wide value the entry point sets once, in its start-up order; read as null before that. It is never
// replaced and never freed (it lives until the process ends).
template <typename T>
class SetOnce {
public:
    T* get() const { return m_value; }
    explicit operator bool() const { return m_value != nullptr; }
    // Throws std::logic_error when the value was set before: a second start-up step would leave two of them.
    void set(std::unique_ptr<T> value) {
        if (m_value) throw std::logic_error("process-wide value set twice");
        m_value = value.release();
    }

private:
    T* m_value = nullptr;
};

// The values the entry point fills in and the later views and services read.
struct AppValues {
    SetOnce<BasicConfig> basicConfig;
    QString appVersion;
    SetOnce<DatabaseManager> dbManager;
    SetOnce<SyncService> syncService;
    SetOnce<RangeRepositoryManager> rangeRepositoryManager;
    SetOnce<FileRepositoryManager> fileRepositoryManager;
    SetOnce<SearchRepository> searchRepository;
};
AppValues& appValues();

// A global key: reaches the state of one view element from anywhere, and reads as null before that element is
// built and after it is gone (it holds the state weakly).
class GlobalStateKey {
public:
    QObject* currentState() const { return m_state.data(); }
    void bind(QObject* state) { m_state = state; }
    // Unbinds only when `state` is still the bound one, so a newer element's binding survives an old one's end.
    void unbind(QObject* state) {
        if (m_state == state) m_state = nullptr;
    }

private:
    QPointer<QObject> m_state;
};

// The root navigator's state (overlay pages, dialogs, Esc).
GlobalStateKey& navigatorKey();
// The main page's state (its message controller).
GlobalStateKey& mainPageKey();

// The byte-position controller of the file in the main viewer, held weakly: a disposed controller reads as null.
// The viewer's code reads it typed through currentBytePositionController().
QPointer<QObject>& currentBytePositionControllerSlot();

}  // namespace mivra
