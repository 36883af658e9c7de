#pragma once

#include <chrono>
#include <memory>

class QNetworkReply;

namespace mivra {

// Aborts `reply` when the whole exchange has not finished within `timeout`; a transfer time-out would restart with
// every byte a slow server sends. The flag, read in the reply's finished handler, tells whether the limit ended it.
std::shared_ptr<const bool> abortReplyAfter(QNetworkReply* reply, std::chrono::milliseconds timeout);

}  // namespace mivra
