#pragma once

#include <functional>
#include <memory>
#include <string>

#include "engine/binary_messenger.h"
#include "engine/method_codec.h"

namespace mivra::engine {

// The handler's side of one call: answer with success, error or not implemented, once.
class MethodResult {
public:
    explicit MethodResult(std::unique_ptr<BinaryReply> reply) : m_reply(std::move(reply)) {}
    void success(const EncodableValue& result = EncodableValue()) {
        m_reply->send(MethodCodec::encodeSuccessEnvelope(result));
    }
    void error(const std::string& code, const std::string& message = {},
               const EncodableValue& details = EncodableValue()) {
        m_reply->send(MethodCodec::encodeErrorEnvelope(code, message, details));
    }
    void notImplemented() { m_reply->send(std::nullopt); }
    bool answered() const { return m_reply->answered(); }

private:
    std::unique_ptr<BinaryReply> m_reply;
};

using MethodCallHandler = std::function<void(const MethodCall& call, std::unique_ptr<MethodResult> result)>;
using MethodResponseCallback = std::function<void(const MethodResponse& response)>;

// A named channel of method calls over the messenger, with the binary codec.
class MethodChannel {
public:
    MethodChannel(BinaryMessenger* messenger, std::string name) : m_messenger(messenger), m_name(std::move(name)) {}

    const std::string& name() const { return m_name; }

    void setMethodCallHandler(MethodCallHandler handler);

    // The callback gets exactly one response. A reply that cannot be decoded becomes an error "MALFORMED_REPLY".
    void invokeMethod(const std::string& method, const EncodableValue& arguments = EncodableValue(),
                      MethodResponseCallback callback = nullptr) const;

private:
    BinaryMessenger* m_messenger;
    std::string m_name;
};

}  // namespace mivra::engine
