#pragma once

#include <QByteArrayView>
#include <QString>

namespace mivra {

// Replaces the file at `path` with `bytes`: they go to a new file in the same folder, which is synced and then renamed
// over the old one, so the file holds either its old or its new content whole. Every step is checked (a full disk
// fails a write or the sync, not only the rename); on any failure the new file is removed, the old one is left byte
// for byte, and mivra::Error says which file and why. A new file gets mode 0600, a replaced one keeps its owner's bits
// only (the group and the others lose theirs).
void writeFileAtomically(const QString& path, QByteArrayView bytes);

}  // namespace mivra
