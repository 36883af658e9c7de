#pragma once

#include <QWidget>

#include "sync/tokenization/tokenizer_attributes.h"

namespace mivra {

class ThemeManager;
class TokenEditingManager;

// The editors of the chosen processor's parameters, one per attribute in list order: a check box for a bool, a line
// for a text, a number line that shows "Invalid ParamType.int"/"Invalid ParamType.double" while it does not parse,
// and the list editor ("Item N" lines with delete and add) for a list.
class TokenParameterWidgetFactory {
public:
    explicit TokenParameterWidgetFactory(ThemeManager& theme) : m_theme(theme) {}
    // An empty column when no processor is chosen.
    QWidget* create(TokenEditingManager& manager, QWidget* parent = nullptr) const;
    QWidget* buildWidgetForParam(TokenEditingManager& manager, const TokenizerAttribute& attribute) const;

private:
    ThemeManager& m_theme;
};

}  // namespace mivra
