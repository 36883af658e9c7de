/*
 * Describes a tokenizer for display by its type name and dumped configuration.
 */
#include "extensions/tokenizer/tokenization/generic_tokenizer.h"

namespace mivra {

QString GenericTokenizer::toString() const {
    return typeName() + QStringLiteral(" config=") + QString::fromStdString(m_config.dump());
}

}  // namespace mivra
