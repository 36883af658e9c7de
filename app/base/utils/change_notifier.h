#pragma once

#include <QObject>
#include <optional>
#include <stdexcept>
#include <string>

namespace mivra {

// A state holder that tells its watchers after every change. Holders derive from it and call notifyListeners().
class ChangeNotifier : public QObject {
    Q_OBJECT
public:
    explicit ChangeNotifier(QObject* parent = nullptr) : QObject(parent) {}

signals:
    void changed();

protected:
    void notifyListeners() { emit changed(); }
};

// Thrown when a holder's value is read while it is still loading.
class StateNotReadyError : public std::logic_error {
public:
    explicit StateNotReadyError(const std::string& what) : std::logic_error(what) {}
};

// A holder whose value loads asynchronously: "loading" until the first value is published, "loaded" after.
// Publishing a value notifies the watchers.
template <typename T>
class AsyncNotifier : public ChangeNotifier {
public:
    explicit AsyncNotifier(QObject* parent = nullptr) : ChangeNotifier(parent) {}

    bool isLoading() const { return !m_value.has_value(); }
    bool hasValue() const { return m_value.has_value(); }
    // The loaded value; throws StateNotReadyError while loading.
    const T& requireValue() const {
        if (!m_value) throw StateNotReadyError("The value is not loaded yet");
        return *m_value;
    }
    const std::optional<T>& value() const { return m_value; }

protected:
    void publish(T value) {
        m_value = std::move(value);
        notifyListeners();
    }

private:
    std::optional<T> m_value;
};

}  // namespace mivra
