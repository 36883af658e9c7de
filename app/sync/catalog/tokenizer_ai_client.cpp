// Asks the back end's tokenizer assistant for a definition over HTTPS; every outcome, failures too, comes back as a
// result (a proposal, a question or an existing tokenizer), never as a throw.
#include "sync/catalog/tokenizer_ai_client.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QPromise>
#include <QSslConfiguration>

#include "base/config/gcp_endpoints.h"
#include "base/log/logging.h"
#include "base/regex/regexp.h"
#include "base/utils/error.h"
#include "base/utils/reply_timeout.h"
#include "core/error_handler.h"
#include "sync/tokenization/regexp_search_area.h"

namespace mivra {

namespace {

Logger& log() {
    return Logger::get("tokenizer_ai_client");
}

QString qstr(const std::string& text) {
    return QString::fromStdString(text);
}

// A string field: absent or null gives none; any other type than a string fails the answer.
std::optional<QString> optionalString(const Json& object, const char* key) {
    const auto it = object.find(key);
    if (it == object.end() || it->is_null()) return std::nullopt;
    if (!it->is_string()) throw Error(std::string("\"") + key + "\" is not a string: " + it->dump());
    return qstr(it->get<std::string>());
}

// An object field: absent or null gives none; any other type fails the answer.
const Json* optionalObject(const Json& object, const char* key) {
    const auto it = object.find(key);
    if (it == object.end() || it->is_null()) return nullptr;
    if (!it->is_object()) throw Error(std::string("\"") + key + "\" is not an object: " + it->dump());
    return &*it;
}

// Absent, null and non-boolean values all count as false here, unlike in optionalString(), which
// fails the answer on a wrong type. So "isMultiline": "true" in quotes is read as false.
bool flag(const Json& params, const char* key) {
    const auto it = params.find(key);
    return it != params.end() && it->is_boolean() && it->get<bool>();
}

// A pattern from the back end is only ever compiled by the one wrapper, whose match limits keep a catastrophic
// pattern from freezing the preview; one that does not compile fails the answer here.
void checkPatterns(const Json& params) {
    for (const char* key : {"matchPattern", "splitPattern"}) {
        const auto it = params.find(key);
        // A pattern that is absent or not a string is passed over and does not fail the answer.
        if (it == params.end() || !it->is_string()) continue;
        // The options come from the same params, so the pattern is checked the way the proposal
        // wants it compiled.
        RegExpFlags flags;
        flags.multiLine = flag(params, "isMultiline");
        flags.caseSensitive = flag(params, "isCaseSensitive");
        flags.unicode = flag(params, "unicode");
        flags.dotAll = flag(params, "dotAll");
        try {
            // The object is thrown away at once; what counts is whether its constructor throws.
            RegExp(qstr(it->get<std::string>()), flags);
        } catch (const RegexError& e) {
            throw Error(std::string("the proposed \"") + key + "\" does not compile: " + e.what());
        }
    }
}

// Turns an answer with a status other than 200 into the text for the caller. For status 500, error
// "quota" and statusText "Busy" give "quota (Busy)"; statusText alone gives "askAi call failed
// with status 500: Busy"; neither gives just the status sentence.
std::string failureText(int status, const QByteArray& body) {
    std::string text = "askAi call failed with status " + std::to_string(status);
    try {
        const Json json = parseJson(body.toStdString());
        if (!json.is_object()) return text;
        // Either text of another type than a string leaves the status alone.
        const std::optional<QString> error = optionalString(json, "error");
        // Both fields are read before `text` is changed, so a throw from either leaves the plain
        // status sentence whole.
        const std::optional<QString> statusText = optionalString(json, "statusText");
        const bool hasStatusText = statusText && !statusText->isEmpty();
        if (error && !error->isEmpty()) {
            text = error->toStdString();
            if (hasStatusText) text += " (" + statusText->toStdString() + ")";
        } else if (hasStatusText) {
            text += ": " + statusText->toStdString();
        }
    } catch (const std::exception&) {
        // Not JSON: the status alone says what happened.
    }
    return text;
}

}  // namespace

std::string TokenizerAiRecord::toString() const {
    return "TokenizerAiRecord(title: " + title.toStdString() + ", description: " + description.toStdString() +
           ", tokenizerProcKey: " + tokenizerProcKey.toStdString() + ", params: " + params.dump() + ")";
}

// The three parts are read independently of each other: an answer may fill several of them or
// none, and a part that is absent or null leaves its optional empty. A throw in one part discards
// the whole response.
TokenizerAiResponse TokenizerAiResponse::fromJsonText(const QByteArray& body) {
    const Json json = parseJson(body.toStdString());
    if (!json.is_object()) throw Error("the answer is not a JSON object");
    TokenizerAiResponse response;
    if (const Json* record = optionalObject(json, "tokenizerRecord")) {
        TokenizerAiRecord r;
        // Missing texts become empty strings, so a partly filled record is still accepted.
        r.title = optionalString(*record, "title").value_or(QString());
        r.description = optionalString(*record, "description").value_or(QString());
        r.tokenizerProcKey = optionalString(*record, "tokenizerProcKey").value_or(QString());
        const auto params = record->find("params");
        // Params of another type are ignored and the record keeps its default, an empty object, in
        // which checkPatterns() finds nothing to check.
        if (params != record->end() && params->is_object()) r.params = *params;
        checkPatterns(r.params);
        response.tokenizerRecord = std::move(r);
    }
    if (const Json* hints = optionalObject(json, "hintsNeeded")) {
        // Called for its type check alone: the value is not kept, but a textSample that is not a
        // string fails the answer.
        optionalString(*hints, "textSample");
        TokenizerAiHints h;
        // The field is a text, not a boolean: "yes" or "YES" gives true, an absent field compares
        // as empty and gives false, and a JSON true fails the answer as a wrong type.
        h.tokenExamples = optionalString(*hints, "tokenExamples")
                              .value_or(QString())
                              .compare(QLatin1String("yes"), Qt::CaseInsensitive) == 0;
        h.reason = optionalString(*hints, "reason");
        response.hintsNeeded = std::move(h);
    }
    if (const Json* existing = optionalObject(json, "existingTokenizer"))
        response.existingTokenizer =
            TokenizerAiExistingTokenizer{optionalString(*existing, "tokenKey").value_or(QString())};
    // As with textSample, only the type is checked.
    optionalString(json, "apiVersion");
    return response;
}

// A null `network` is replaced by a new manager, so m_network is null only once dispose() has run,
// which is what askAi() tests.
TokenizerAiClient::TokenizerAiClient(std::unique_ptr<QNetworkAccessManager> network, QUrl endpoint,
                                     std::chrono::milliseconds timeout)
    : m_network(network ? std::move(network) : std::make_unique<QNetworkAccessManager>()),
      m_endpoint(std::move(endpoint)),
      m_timeout(timeout) {}

TokenizerAiClient::~TokenizerAiClient() {
    dispose();
}

void TokenizerAiClient::dispose() {
    // Makes a second call harmless, which the destructor needs after an explicit dispose().
    if (!m_network) return;
    // Aborting finishes each pending question with an Error before the client goes.
    for (QNetworkReply* reply : m_network->findChildren<QNetworkReply*>()) reply->abort();
    // Must follow the aborts: abort() emits finished(), whose handler still uses the reply, and
    // the replies are children of the manager and are deleted with it.
    m_network.reset();
}

QFuture<TokenizerAiClient::AiResult> TokenizerAiClient::askAi(
    const std::optional<QString>& clientVersion, const QString& prompt, const std::optional<QString>& sampleSource,
    const std::optional<std::vector<QString>>& tokenExamples) {
    // Shared because QPromise can only be moved, while the lambdas below are copied into one
    // another and into the reply's handler.
    auto promise = std::make_shared<QPromise<AiResult>>();
    QFuture<AiResult> future = promise->future();
    promise->start();
    // Ends the future, so each path through askAi() must reach it exactly once.
    auto answer = [promise](AiResult result) {
        promise->addResult(std::move(result));
        promise->finish();
    };
    auto unexpected = [answer](const std::string& error, const std::string& stack) {
        log().severe("askAi() unexpected error", error, stack);
        answer(AiResult::error(Error("Failed to call askAi: " + error)));
    };
    // What fails before the request is sent, such as a disposed client or a refused address, ends
    // in the catch below. The caller then gets a future that has already finished.
    try {
        if (!m_network) throw Error("the client is disposed");
        // Checked before the request is built, so no prompt or sample goes to a refused address.
        if (!GcpEndpoints::isAllowedUrl(m_endpoint))
            throw Error("no tokenizer assistant address (only https, or http to a loopback address)");

        Json body = Json::object();
        body["prompt"] = prompt.toStdString();
        // An empty sample is left out just like an absent one, so the back end sees no difference;
        // the same holds for the examples.
        if (sampleSource && !sampleSource->isEmpty()) body["sampleSource"] = sampleSource->toStdString();
        if (tokenExamples && !tokenExamples->empty()) {
            Json examples = Json::array();
            for (const QString& example : *tokenExamples) examples.push_back(example.toStdString());
            body["tokenExamples"] = std::move(examples);
        }

        QNetworkRequest request(m_endpoint);
        request.setHeader(QNetworkRequest::ContentTypeHeader, "application/json");
        if (clientVersion && !clientVersion->isEmpty())
            request.setRawHeader("X-Client-Version", clientVersion->toUtf8());
        QSslConfiguration ssl = QSslConfiguration::defaultConfiguration();
        // Set explicitly, so the certificate check does not depend on the process-wide default
        // configuration.
        ssl.setPeerVerifyMode(QSslSocket::VerifyPeer);
        request.setSslConfiguration(ssl);
        // Follows redirects, but not from https to http, which would send the exchange on
        // unencrypted.
        request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);

        QNetworkReply* reply = m_network->post(request, QByteArray::fromStdString(body.dump()));
        // The shared flag lets the handler tell a time-out from another abort, such as the one in
        // dispose().
        const std::shared_ptr<const bool> timedOut = abortReplyAfter(reply, m_timeout);
        const qint64 timeoutMs = m_timeout.count();
        // The reply is the context object, so the connection ends with it. `this` is not captured;
        // the time-out is copied for the message instead of being read from the client.
        QObject::connect(reply, &QNetworkReply::finished, reply, [reply, timedOut, timeoutMs, answer, unexpected] {
            // The reply is the sender of the signal being handled, so it must not be deleted
            // directly. deleteLater() waits for the event loop, and the reply stays usable below.
            reply->deleteLater();
            try {
                // Tested first: a reply cut off by the time-out would otherwise show a general
                // network error or, had its headers arrived, be read as a complete answer.
                if (*timedOut) throw Error("no answer within " + std::to_string(timeoutMs) + " ms");
                const QVariant statusAttribute = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
                // Without a status no HTTP response came, for example after a refused connection
                // or a failed TLS handshake; the reply's own error text then says why.
                if (!statusAttribute.isValid()) throw Error(reply->errorString().toStdString());
                const int status = statusAttribute.toInt();
                const QByteArray answerBody = reply->readAll();
                // The answer may echo the user's sample: its size goes to the log, its text only cut and at FINE.
                log().fine([&] {
                    return "askAi() response: " + std::to_string(answerBody.size()) +
                           " bytes: " + debugText(QString::fromUtf8(answerBody));
                });
                // The status decides, not the reply's error code; another 2xx status also ends as
                // a failure.
                if (status == 200) {
                    // Parsing runs before answer() is entered, so a throw from it reaches the
                    // catch with the promise still open and the future is finished once.
                    answer(AiResult::ok(TokenizerAiResponse::fromJsonText(answerBody)));
                    return;
                }
                log().warning("askAi() request failed: status " + std::to_string(status) + ", an answer of " +
                              std::to_string(answerBody.size()) + " bytes");
                answer(AiResult::error(Error(failureText(status, answerBody))));
            } catch (...) {
                // The exception has to end here, since Qt does not support exceptions that leave a
                // slot.
                const std::exception_ptr error = std::current_exception();
                const auto [text, stack] = ErrorHandler::describe(error);
                unexpected(text, stack);
            }
        });
    } catch (...) {
        const std::exception_ptr error = std::current_exception();
        const auto [text, stack] = ErrorHandler::describe(error);
        unexpected(text, stack);
    }
    return future;
}

}  // namespace mivra
