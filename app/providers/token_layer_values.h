#pragma once

#include <memory>

#include "core/extension/owner.h"

class QWidget;

namespace mivra {

class BytePositionController;
class MainTokenFlowRunAction;
class TextViewerModelSyncedWithSourceCatalog;
class TextViewerWithToolbar;
class TokenOutlineUiPlugin;
class TokensController;

// Process-wide values of the main viewer and the token layer, built by the start-up and kept in the container.

// 16. The main viewer and the token layer: the viewer's model following the catalog's selected file, the flow runner
// (paste flows on a token or on the viewer's selection, the settings' default flow, the permission), and the main
// viewer with its toolbar over them, made for the main page with the open file's controller.
TextViewerModelSyncedWithSourceCatalog& mainTextViewerModel();
MainTokenFlowRunAction& flowRunnerHelper();
TextViewerWithToolbar* createMainTextViewer(BytePositionController* controller, QWidget* parent = nullptr);
// The main viewer's token controller (it may read the stored token ranges), shown by the tokenizer catalog's jobs
// too; the tokenizer extension over it, registered by configuration loading; and the extension's owner once it is
// activated (none before: the paste counts wait for it).
std::shared_ptr<TokensController> mainTokenController();
std::shared_ptr<TokenOutlineUiPlugin> tokenOutlineUiPlugin();
// The tokenizer editor as the application menu opens it: without a file.
QWidget* createTokenizerEditorPage();
OwnerPtr tokenizerExtensionOwner();

}  // namespace mivra
