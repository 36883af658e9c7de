/*
 * Models the parameters of a processor as plain data, so that an editor can present them without
 * knowing the processor. Each TokenProcessorAttributes subclass builds its list through
 * makeAttribute, which takes the C++ value type as template argument and lets paramTypeOf turn it
 * into the ParamType tag. The tag and the default value therefore come from the same type and
 * cannot disagree. The subclasses hold no state, so one shared instance can serve every caller.
 */
#pragma once

#include <QString>
#include <QStringList>
#include <cstdint>
#include <optional>
#include <type_traits>
#include <typeinfo>
#include <variant>
#include <vector>

#include "base/utils/error.h"

namespace mivra {

enum class ParamType { boolean, string, integer, floating, list };

// "ParamType.bool", "ParamType.string", "ParamType.int", "ParamType.double", "ParamType.list".
QString toString(ParamType type);

class UnsupportedParamTypeError : public Error {
public:
    using Error::Error;
};

using AttributeValue = std::variant<bool, QString, int64_t, double, QStringList>;

// Describes one parameter of a processor for the tokenizer editor.
struct TokenizerAttribute {
    QString key;
    QString title;
    std::optional<QString> description;
    // Describes the parameter only; nothing here checks a record against it. Missing or mistyped
    // values are caught by the readers in params.
    bool required = false;
    // The value the editor proposes; a bool parameter missing from a record still counts as false.
    std::optional<AttributeValue> defaultValue;
    ParamType type = ParamType::string;

    ParamType getType() const { return type; }
};

// The ParamType of a value type; any other type throws "Unsupported parameter type: <T> for <key>".
template <typename T>
ParamType paramTypeOf(const QString& key) {
    // Both integer widths share one tag. The final branch throws when it runs rather than failing
    // to compile, and typeid names depend on the compiler, so the message may show a mangled name.
    if constexpr (std::is_same_v<T, int64_t> || std::is_same_v<T, int>)
        return ParamType::integer;
    else if constexpr (std::is_same_v<T, double>)
        return ParamType::floating;
    else if constexpr (std::is_same_v<T, bool>)
        return ParamType::boolean;
    else if constexpr (std::is_same_v<T, QString>)
        return ParamType::string;
    else if constexpr (std::is_same_v<T, QStringList>)
        return ParamType::list;
    else
        throw UnsupportedParamTypeError("Unsupported parameter type: " + std::string(typeid(T).name()) + " for " +
                                        key.toStdString());
}

template <typename T>
TokenizerAttribute makeAttribute(QString key, QString title, std::optional<QString> description, bool required,
                                 std::optional<T> defaultValue = std::nullopt) {
    TokenizerAttribute attribute;
    // Has to run before key is moved from, because paramTypeOf puts the key into its error
    // message.
    attribute.type = paramTypeOf<T>(key);
    attribute.key = std::move(key);
    attribute.title = std::move(title);
    attribute.description = std::move(description);
    attribute.required = required;
    // Tests whether a default was given, not its value: a default of false is stored as false,
    // while an omitted one leaves the field empty.
    if (defaultValue) attribute.defaultValue = AttributeValue(*defaultValue);
    return attribute;
}

class TokenProcessorAttributes {
public:
    virtual ~TokenProcessorAttributes() = default;
    // A new list on every call, in display order.
    virtual std::vector<TokenizerAttribute> attributesList() const = 0;
    // Written by hand in each subclass and shown in the log text of RegistryEntry, so renaming a
    // class means changing its string too.
    virtual QString typeName() const = 0;
};

class RegexpMatcherProcessorAttributes : public TokenProcessorAttributes {
public:
    std::vector<TokenizerAttribute> attributesList() const override;
    QString typeName() const override { return QStringLiteral("RegexpMatcherProcessorAttributes"); }
};

class StringSplitterProcessorAttributes : public TokenProcessorAttributes {
public:
    std::vector<TokenizerAttribute> attributesList() const override;
    QString typeName() const override { return QStringLiteral("StringSplitterProcessorAttributes"); }
};

class RegexpSplitterProcessorAttributes : public TokenProcessorAttributes {
public:
    std::vector<TokenizerAttribute> attributesList() const override;
    QString typeName() const override { return QStringLiteral("RegexpSplitterProcessorAttributes"); }
};

}  // namespace mivra
