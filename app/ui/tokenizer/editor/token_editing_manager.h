#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <functional>
#include <map>
#include <memory>
#include <optional>

#include "base/config/tokenizer_catalog_dto.h"
#include "sync/tokenization/tokenizer_processors_registry.h"

namespace mivra {

// The tokenizer being created or edited in the tokenizer editor: its parameters, name, description, processor and
// processing method, and for an edit the record it started from. One at a time, owned by the editor screen.
class TokenEditingManager {
public:
    // Turns a field's text into a value, or none when it does not parse.
    using Parser = std::function<std::optional<Json>(const QString&)>;

    // A new tokenizer: no processor, no parameters, not valid.
    TokenEditingManager() = default;
    ~TokenEditingManager();
    TokenEditingManager(const TokenEditingManager&) = delete;
    TokenEditingManager& operator=(const TokenEditingManager&) = delete;

    // Both throw "Unknown tokenizer processor with key: <key>" when the record's processor is not registered.
    // Neither keeps the icon: the editor never sets one.
    static std::unique_ptr<TokenEditingManager> cloneTokenRecord(const TokenizerProcessorsRegistry& registry,
                                                                 const TokenizerRecordDto& record,
                                                                 const QString& title);
    static std::unique_ptr<TokenEditingManager> editTokenRecord(const TokenizerProcessorsRegistry& registry,
                                                                const TokenizerRecordDto& record);

    const Json& params() const { return m_params; }
    // The value under `key`, or null when there is none.
    const Json* getParamValue(const QString& key) const;
    // Stores `value` (or, with a parser, the parsed text; a text that does not parse keeps the old value and makes
    // the parameters invalid), validates, and reports the key to the change callback.
    void setParamValue(const QString& key, Json value);
    void setParamText(const QString& key, const QString& text, const Parser& parser);

    // What a bool editor shows and what the tokenizer will do: only a stored true is on.
    bool boolValue(const QString& key) const;

    bool isValid() const { return m_isValid; }
    bool validateParameters() const;

    const RegistryEntry* selectedTokenizerProcessor() const { return m_processor; }
    // Chooses a processor. A bool parameter of the new processor that nothing set yet takes its default, stored, so
    // the check box shows what the saved tokenizer does.
    void selectProcessor(const RegistryEntry* entry);

    const QString& name() const { return m_name; }
    void setName(const QString& name) { m_name = name; }
    const QString& description() const { return m_description; }
    void setDescription(const QString& description) { m_description = description; }
    const std::optional<TokenizerProcessingMethod>& processingMethod() const { return m_method; }
    void setProcessingMethod(std::optional<TokenizerProcessingMethod> method) { m_method = method; }
    const std::optional<TokenizerRecordDto>& editedRecord() const { return m_editedRecord; }

    void setOnParamChange(std::function<void(const QString&)> callback) { m_onParamChange = std::move(callback); }

    // The text fields of the parameters, deleted with the manager; a second one under a key replaces the first.
    void registerController(const QString& key, QObject* controller);
    size_t controllerCount() const { return m_controllers.size(); }
    void dispose();

    // The record the form describes now, under `tokenKey`; no icon.
    TokenizerRecordDto buildRecord(const QString& tokenKey) const;

private:
    static std::unique_ptr<TokenEditingManager> fromRecord(const TokenizerProcessorsRegistry& registry,
                                                           const TokenizerRecordDto& record);
    void revalidate();

    Json m_params = Json::object();
    std::map<QString, QPointer<QObject>> m_controllers;
    std::function<void(const QString&)> m_onParamChange;
    bool m_isValid = false;
    QString m_name;
    QString m_description;
    const RegistryEntry* m_processor = nullptr;
    std::optional<TokenizerProcessingMethod> m_method;
    std::optional<TokenizerRecordDto> m_editedRecord;
};

}  // namespace mivra
