#pragma once

#include <QFuture>
#include <QString>
#include <QUrl>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/config/json_fields.h"
#include "base/utils/result.h"

class QNetworkAccessManager;

namespace mivra {

// The tokenizer definition the assistant proposes.
struct TokenizerAiRecord {
    QString title;
    QString description;
    QString tokenizerProcKey;
    Json params = Json::object();

    // "TokenizerAiRecord(title: ..., description: ..., tokenizerProcKey: ..., params: ...)"
    std::string toString() const;
};

// What more the assistant needs to answer.
struct TokenizerAiHints {
    bool tokenExamples = false;
    std::optional<QString> reason;
};

// An existing tokenizer that already does what was asked.
struct TokenizerAiExistingTokenizer {
    QString tokenKey;
};

struct TokenizerAiResponse {
    std::optional<TokenizerAiRecord> tokenizerRecord;
    std::optional<TokenizerAiHints> hintsNeeded;
    std::optional<TokenizerAiExistingTokenizer> existingTokenizer;

    // Reads the assistant's answer. Throws mivra::Error when it is not a JSON object, when a field has another type
    // than the answer format gives, or when a proposed pattern does not compile.
    static TokenizerAiResponse fromJsonText(const QByteArray& body);
};

// Asks the back end's tokenizer assistant for a definition. Every outcome comes back as a Result: Ok with the
// answer, or Error with an exception whose text the caller shows; it never throws. HTTPS with certificate checks
// (plain HTTP only to a loopback address, for tests); the whole exchange is limited by a time-out.
class TokenizerAiClient {
public:
    using AiResult = result::Result<TokenizerAiResponse>;
    static constexpr std::chrono::milliseconds kDefaultTimeout{30000};

    // `network` is the HTTP client to send with (a new one when none); `endpoint` the assistant's address (the
    // endpoints' askAiUri).
    TokenizerAiClient(std::unique_ptr<QNetworkAccessManager> network, QUrl endpoint,
                      std::chrono::milliseconds timeout = kDefaultTimeout);
    ~TokenizerAiClient();
    TokenizerAiClient(const TokenizerAiClient&) = delete;
    TokenizerAiClient& operator=(const TokenizerAiClient&) = delete;

    // Finishes on the calling (UI) thread's event loop, exactly once.
    QFuture<AiResult> askAi(const std::optional<QString>& clientVersion, const QString& prompt,
                            const std::optional<QString>& sampleSource,
                            const std::optional<std::vector<QString>>& tokenExamples);

    // Closes the HTTP client; a question still under way ends with an Error.
    void dispose();

private:
    std::unique_ptr<QNetworkAccessManager> m_network;
    QUrl m_endpoint;
    std::chrono::milliseconds m_timeout;
};

}  // namespace mivra
