#pragma once

#include <QByteArray>
#include <optional>
#include <string>

#include "engine/encodable_value.h"

namespace mivra::engine {

struct MethodCall {
    std::string method;
    EncodableValue arguments;
};

// What a call got back. An empty reply on the wire means "not implemented".
struct MethodResponse {
    enum class Kind { success, error, notImplemented };
    Kind kind = Kind::notImplemented;
    EncodableValue result;  // success
    std::string errorCode;  // error
    std::string errorMessage;
    EncodableValue errorDetails;

    bool isSuccess() const { return kind == Kind::success; }
    bool isError() const { return kind == Kind::error; }
    bool isNotImplemented() const { return kind == Kind::notImplemented; }
};

// Thrown by the decoders for a message that is not well formed.
class CodecError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The binary codec every channel uses. Every message is encoded and decoded, so each side owns its own copy.
namespace MethodCodec {
QByteArray encodeValue(const EncodableValue& value);
EncodableValue decodeValue(const QByteArray& bytes);

QByteArray encodeMethodCall(const MethodCall& call);
MethodCall decodeMethodCall(const QByteArray& bytes);

QByteArray encodeSuccessEnvelope(const EncodableValue& result);
QByteArray encodeErrorEnvelope(const std::string& code, const std::string& message, const EncodableValue& details);
// An empty or missing reply decodes as not implemented.
MethodResponse decodeEnvelope(const std::optional<QByteArray>& reply);
}  // namespace MethodCodec

}  // namespace mivra::engine
