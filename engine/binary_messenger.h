#pragma once

#include <QByteArray>
#include <QObject>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

namespace mivra::engine {

// Answers one incoming message. Each message is answered exactly once: later calls are ignored, and a reply that is
// dropped unanswered sends the empty reply (not implemented).
class BinaryReply {
public:
    using Sink = std::function<void(std::optional<QByteArray>)>;
    explicit BinaryReply(Sink sink) : m_sink(std::move(sink)) {}
    ~BinaryReply() { send(std::nullopt); }
    BinaryReply(const BinaryReply&) = delete;
    BinaryReply& operator=(const BinaryReply&) = delete;

    // Returns false when this message was already answered.
    bool send(std::optional<QByteArray> reply) {
        if (!m_sink) return false;
        auto sink = std::move(m_sink);
        m_sink = nullptr;
        sink(std::move(reply));
        return true;
    }
    bool answered() const { return !m_sink; }

private:
    Sink m_sink;
};

using BinaryMessageHandler = std::function<void(const QByteArray& message, std::unique_ptr<BinaryReply> reply)>;
using BinaryReplyCallback = std::function<void(std::optional<QByteArray> reply)>;

// Carries messages between named channels on the thread that owns it. Delivery and replies are asynchronous: they run
// from the event loop, never inside the call that sent them.
class BinaryMessenger : public QObject {
    Q_OBJECT
public:
    explicit BinaryMessenger(QObject* parent = nullptr);

    // An empty handler removes the channel's handler.
    void setMessageHandler(const std::string& channel, BinaryMessageHandler handler);
    bool hasHandler(const std::string& channel) const;

    // Sends a copy of `message`. A channel without a handler answers with the empty reply (not implemented).
    void send(const std::string& channel, const QByteArray& message, BinaryReplyCallback callback = nullptr);

    // Where an exception thrown by a handler or a reply callback goes; it never unwinds into the event loop. Without
    // one, it goes to the process-wide uncaught exception handler.
    void setUncaughtExceptionHandler(std::function<void(std::exception_ptr)> handler);

private:
    template <typename F>
    void runCaught(F&& body) noexcept;

    std::function<void(std::exception_ptr)> m_uncaught;
    std::map<std::string, std::shared_ptr<BinaryMessageHandler>> m_handlers;
};

}  // namespace mivra::engine
