// Named channels of method calls over the messenger; each call is answered once, with success, error or not
// implemented.
#include "engine/method_channel.h"

namespace mivra::engine {

// Translates between typed method calls and the messenger's bytes. An outgoing call is encoded and
// sent under the channel name, and its reply is decoded for the callback; an incoming call is
// decoded and handed to the handler with a MethodResult that wraps the raw reply.
void MethodChannel::setMethodCallHandler(MethodCallHandler handler) {
    if (!handler) {
        m_messenger->setMessageHandler(m_name, nullptr);
        return;
    }
    // The lambda captures the handler but not this, so the registration does not depend on this
    // MethodChannel staying alive.
    m_messenger->setMessageHandler(
        m_name, [handler = std::move(handler)](const QByteArray& message, std::unique_ptr<BinaryReply> reply) {
            MethodCall call;
            try {
                call = MethodCodec::decodeMethodCall(message);
            } catch (const CodecError& e) {
                // Answered explicitly, because a reply dropped here would reach the caller as not
                // implemented.
                reply->send(MethodCodec::encodeErrorEnvelope("MALFORMED_CALL", e.what(), EncodableValue()));
                return;
            }
            handler(call, std::make_unique<MethodResult>(std::move(reply)));
        });
}

void MethodChannel::invokeMethod(const std::string& method, const EncodableValue& arguments,
                                 MethodResponseCallback callback) const {
    m_messenger->send(m_name, MethodCodec::encodeMethodCall({method, arguments}),
                      [callback = std::move(callback)](std::optional<QByteArray> reply) {
                          if (!callback) return;
                          MethodResponse response;
                          try {
                              response = MethodCodec::decodeEnvelope(reply);
                          } catch (const CodecError& e) {
                              // The failed decode assigned nothing, so kind still holds its
                              // default, notImplemented.
                              response.kind = MethodResponse::Kind::error;
                              response.errorCode = "MALFORMED_REPLY";
                              response.errorMessage = e.what();
                          }
                          callback(response);
                      });
}

}  // namespace mivra::engine
