// A tokenizer made ready for one file, either per loaded line or by byte range; ranges come ascending, in file
// byte offsets, end exclusive.
#include "sync/tokenization/generic_tokenizer.h"

namespace mivra {

QString GenericTokenizer::toString() const {
    return typeName() + QStringLiteral(" config=") + QString::fromStdString(m_config.dump());
}

}  // namespace mivra
