// Limits a whole network exchange, not each transfer, so a slow server cannot keep a reply alive byte by byte.
#include "base/utils/reply_timeout.h"

#include <QNetworkReply>
#include <QTimer>

namespace mivra {

std::shared_ptr<const bool> abortReplyAfter(QNetworkReply* reply, std::chrono::milliseconds timeout) {
    auto timedOut = std::make_shared<bool>(false);
    // A child of the reply: it goes with it and never fires for a reply that is gone.
    auto* timer = new QTimer(reply);
    timer->setSingleShot(true);
    QObject::connect(timer, &QTimer::timeout, reply, [reply, timedOut] {
        *timedOut = true;
        reply->abort();
    });
    timer->start(timeout);
    return timedOut;
}

}  // namespace mivra
