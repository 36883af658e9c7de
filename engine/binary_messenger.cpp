// Carries messages between named channels on the thread that owns it; each message is answered exactly once.
#include "engine/binary_messenger.h"

#include <QMetaObject>
#include <QPointer>
#include "engine/engine_application.h"

namespace mivra::engine {

BinaryMessenger::BinaryMessenger(QObject* parent) : QObject(parent) {}

void BinaryMessenger::setUncaughtExceptionHandler(std::function<void(std::exception_ptr)> handler) {
    m_uncaught = std::move(handler);
}

template <typename F>
void BinaryMessenger::runCaught(F&& body) noexcept {
    try {
        body();
    } catch (...) {
        if (m_uncaught)
            m_uncaught(std::current_exception());
        else
            handleUncaughtException(std::current_exception());
    }
}

void BinaryMessenger::setMessageHandler(const std::string& channel, BinaryMessageHandler handler) {
    if (handler)
        m_handlers[channel] = std::make_shared<BinaryMessageHandler>(std::move(handler));
    else
        m_handlers.erase(channel);
}

bool BinaryMessenger::hasHandler(const std::string& channel) const {
    return m_handlers.count(channel) != 0;
}

void BinaryMessenger::send(const std::string& channel, const QByteArray& message, BinaryReplyCallback callback) {
    // Deep copy: the receiver owns its bytes whatever the sender does with its buffer afterwards.
    QByteArray copy(message.constData(), message.size());
    QPointer<BinaryMessenger> self(this);
    QMetaObject::invokeMethod(
        this,
        [self, channel, copy = std::move(copy), callback = std::move(callback)]() mutable {
            if (!self) return;
            auto sink = [self, callback](std::optional<QByteArray> reply) {
                if (!callback || !self) return;
                std::optional<QByteArray> replyCopy;
                if (reply) replyCopy = QByteArray(reply->constData(), reply->size());
                // The reply reaches the caller from the event loop as well.
                QMetaObject::invokeMethod(
                    self.data(),
                    [self, callback, replyCopy = std::move(replyCopy)]() {
                        if (self) self->runCaught([&] { callback(replyCopy); });
                    },
                    Qt::QueuedConnection);
            };
            auto reply = std::make_unique<BinaryReply>(std::move(sink));
            auto it = self->m_handlers.find(channel);
            if (it == self->m_handlers.end()) return;  // the dropped reply answers not implemented
            auto handler = it->second;                 // keeps the handler alive if it removes itself
            // A handler that throws drops its reply, which answers not implemented.
            self->runCaught([&] { (*handler)(copy, std::move(reply)); });
        },
        Qt::QueuedConnection);
}

}  // namespace mivra::engine
