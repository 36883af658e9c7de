// The editing state of one tokenizer in the editor, and the validation that decides whether it can be tested.
#include "ui/tokenizer/editor/token_editing_manager.h"

#include "base/log/logging.h"

namespace mivra {

namespace {

Logger& log() {
    return Logger::get("add_tokenizer_widget");
}

bool isEmptyText(const Json& value) {
    return value.is_string() && value.get_ref<const std::string&>().empty();
}

}  // namespace

TokenEditingManager::~TokenEditingManager() {
    dispose();
}

// Common start of a copy and an edit; the callers add the title. The processor is kept as a
// pointer to the registry's entry, so that entry must outlive the manager.
std::unique_ptr<TokenEditingManager> TokenEditingManager::fromRecord(const TokenizerProcessorsRegistry& registry,
                                                                     const TokenizerRecordDto& record) {
    auto manager = std::make_unique<TokenEditingManager>();
    manager->m_processor = &registry.getRegistryEntryRequire(record.tokenizerProcKey);
    // Json copies deeply, so editing a list never reaches the stored record.
    manager->m_params = record.params.is_object() ? record.params : Json::object();
    manager->m_description = record.description.value_or(QString());
    manager->m_method = record.method;
    manager->m_isValid = manager->validateParameters();
    return manager;
}

// m_editedRecord stays empty here, which is how a copy differs from an edit afterwards.
std::unique_ptr<TokenEditingManager> TokenEditingManager::cloneTokenRecord(const TokenizerProcessorsRegistry& registry,
                                                                           const TokenizerRecordDto& record,
                                                                           const QString& title) {
    auto manager = fromRecord(registry, record);
    manager->m_name = title;
    return manager;
}

std::unique_ptr<TokenEditingManager> TokenEditingManager::editTokenRecord(const TokenizerProcessorsRegistry& registry,
                                                                          const TokenizerRecordDto& record) {
    auto manager = fromRecord(registry, record);
    manager->m_name = record.title;
    manager->m_editedRecord = record;
    return manager;
}

// The pointer leads into m_params, so use it before the parameters change again.
const Json* TokenEditingManager::getParamValue(const QString& key) const {
    const auto it = m_params.find(key.toStdString());
    return it == m_params.end() ? nullptr : &*it;
}

// The stored type counts as well: the text "true" or the number 1 reads as off.
bool TokenEditingManager::boolValue(const QString& key) const {
    const Json* value = getParamValue(key);
    return value && value->is_boolean() && value->get<bool>();
}

void TokenEditingManager::setParamValue(const QString& key, Json value) {
    m_params[key.toStdString()] = std::move(value);
    // Validation comes before the callback, so a listener that asks isValid() gets the state for
    // the new value.
    revalidate();
    if (m_onParamChange) m_onParamChange(key);
    log().finer([&] { return std::string("setParamValue isValid.value = ") + (m_isValid ? "true" : "false"); });
}

void TokenEditingManager::setParamText(const QString& key, const QString& text, const Parser& parser) {
    std::optional<Json> parsed = parser(text);
    if (!parsed) {
        // Going through setParamValue or revalidate here would judge the old value and could
        // report valid again. With 12 stored, typing "12x" leaves 12 in m_params but marks the
        // form invalid.
        m_isValid = false;
        if (m_onParamChange) m_onParamChange(key);
        return;
    }
    setParamValue(key, std::move(*parsed));
}

// Without a processor there are no attributes to check, so this accepts the parameters, whereas
// validateParameters returns false in that case.
void TokenEditingManager::revalidate() {
    m_isValid = m_processor ? validateParameters() : true;
}

bool TokenEditingManager::validateParameters() const {
    if (!m_processor || !m_processor->tokenProcessorAttibutes) return false;
    for (const TokenizerAttribute& attribute : m_processor->tokenProcessorAttibutes->attributesList()) {
        const Json* value = getParamValue(attribute.key);
        // Required means present, not null and not an empty text; a text of spaces passes.
        if (attribute.required && (!value || value->is_null() || isEmptyText(*value))) return false;
        if (value && value->is_array()) {
            // A stored list must have at least one item, and no null or empty one, even if its
            // attribute is optional. An absent optional list passes.
            if (value->empty()) return false;
            for (const Json& item : *value) {
                if (item.is_null() || isEmptyText(item)) return false;
            }
        }
        // A number has to be stored whether or not the attribute is required. An integer attribute
        // refuses 5.0, while a floating one takes both 5 and 5.0.
        if (attribute.type == ParamType::integer && !(value && value->is_number_integer())) return false;
        if (attribute.type == ParamType::floating && !(value && value->is_number())) return false;
    }
    return true;
}

void TokenEditingManager::selectProcessor(const RegistryEntry* entry) {
    m_processor = entry;
    if (entry && entry->tokenProcessorAttibutes) {
        for (const TokenizerAttribute& attribute : entry->tokenProcessorAttibutes->attributesList()) {
            // A value already stored wins over the default, so a stored false stays false.
            if (attribute.type != ParamType::boolean || getParamValue(attribute.key)) continue;
            const bool shown = attribute.defaultValue && std::holds_alternative<bool>(*attribute.defaultValue) &&
                               std::get<bool>(*attribute.defaultValue);
            // A missing bool runs as false; only a true default has to be written down to mean what it shows.
            if (shown) m_params[attribute.key.toStdString()] = true;
        }
    }
    // Called directly instead of through revalidate, so choosing null leaves the manager invalid.
    // The change callback does not run here.
    m_isValid = validateParameters();
}

void TokenEditingManager::registerController(const QString& key, QObject* controller) {
    auto it = m_controllers.find(key);
    // The pointer is null once its object has been destroyed elsewhere, and registering the same
    // object twice must not delete it. deleteLater lets an event still running in the old field
    // finish.
    if (it != m_controllers.end() && it->second && it->second != controller) it->second->deleteLater();
    m_controllers[key] = controller;
}

void TokenEditingManager::dispose() {
    // Clearing the map at the end makes a second call harmless, such as the destructor's after an
    // explicit dispose.
    if (m_controllers.empty()) return;
    log().finer("TokenEditingManager dispose()");
    for (auto& [key, controller] : m_controllers) {
        if (controller) controller->deleteLater();
    }
    m_controllers.clear();
}

// Does not check validity, so callers look at isValid() first if they need a usable record.
TokenizerRecordDto TokenEditingManager::buildRecord(const QString& tokenKey) const {
    TokenizerRecordDto record;
    record.tokenKey = tokenKey;
    record.tokenizerProcKey = m_processor ? m_processor->tokenizerProcessorKey : QString();
    record.title = m_name;
    record.description = m_description;
    record.params = m_params;
    record.method = m_method;
    return record;
}

}  // namespace mivra
