#pragma once

#include <QString>
#include <QTextDocument>

namespace mivra {

// Qt shows a tooltip that looks like markup as rich text; a text from outside (file names, the assistant) is
// escaped so that it always reads as written.
inline QString plainToolTip(const QString& text) {
    if (!Qt::mightBeRichText(text)) return text;
    return QStringLiteral("<qt>") + text.toHtmlEscaped() + QStringLiteral("</qt>");
}

}  // namespace mivra
