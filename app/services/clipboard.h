#pragma once

#include <QString>
#include <memory>

namespace mivra {

// The system clipboard: set a plain text.
class Clipboard {
public:
    virtual ~Clipboard() = default;
    // Throws mivra::Error when there is no clipboard to write to.
    virtual void setText(const QString& text) = 0;

    // The application's clipboard (QClipboard). On X11 the process stays the owner of the selection while it runs.
    static std::unique_ptr<Clipboard> createSystem();
};

}  // namespace mivra
