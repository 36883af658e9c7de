/*
 * Describes keyboard commands as small immutable values that hold no behaviour of their own. A key
 * press leads to an intent, and the intent's run-time type leads to the action that carries it
 * out. Commands derived from SerializableIntent also have a text id, under which the registry
 * keeps their current key and their registration. Those derived directly from Intent have only a
 * descriptive text for logs.
 */
#pragma once

#include <memory>
#include <string>
#include <typeindex>

namespace mivra {

// A keyboard command. Actions are looked up by the intent's type.
class Intent {
public:
    virtual ~Intent() = default;
    // typeid on a polymorphic object gives the most derived class, so a SearchIntent held through
    // an IntentPtr still reports SearchIntent.
    std::type_index type() const { return typeid(*this); }
    virtual std::string toString() const = 0;
};

// A command the user may re-bind; `serializeId` names it in shortcuts.json.
class SerializableIntent : public Intent {
public:
    // The registry uses this id as a map key, so two commands with the same id would replace each
    // other's binding. Changing an id cuts the command off from bindings already stored under the
    // old one.
    virtual std::string serializeId() const = 0;
    std::string toString() const override { return serializeId(); }
};

using IntentPtr = std::shared_ptr<const Intent>;
using SerializableIntentPtr = std::shared_ptr<const SerializableIntent>;

enum class Direction { up, down, right, left };
enum class HorizontalDirection { left, right };

std::string toString(Direction direction);            // "Direction.up"
std::string toString(HorizontalDirection direction);  // "HorizontalDirection.left"

class ShowHideAppIntent : public SerializableIntent {
public:
    std::string serializeId() const override { return "showHideApp"; }
};

class OpenFileInExtAppIntent : public SerializableIntent {
public:
    std::string serializeId() const override { return "openInExtApp"; }
};

class SearchIntent : public SerializableIntent {
public:
    std::string serializeId() const override { return "search"; }
};

// Bound locally by the root view and the label editor; never in the registry.
class EscIntent : public SerializableIntent {
public:
    std::string serializeId() const override { return "esc"; }
};

class RenameCatalogItemIntent : public SerializableIntent {
public:
    std::string serializeId() const override { return "renameCatalogItem"; }
};

// The token selection's moves; the four directions share one type and so one action.
class TokenSelectionMoveIntent : public SerializableIntent {
public:
    explicit TokenSelectionMoveIntent(Direction direction) : m_direction(direction) {}
    Direction direction() const { return m_direction; }
    // Each direction has its own id, so each can have its own key although type() is equal for all
    // four. For example, up and down give "tokenUp" and "tokenDown" but lead to the same action,
    // which reads direction() to tell them apart.
    std::string serializeId() const override {
        switch (m_direction) {
            case Direction::up:
                return "tokenUp";
            case Direction::down:
                return "tokenDown";
            case Direction::left:
                return "tokenLeft";
            // Stands for right and makes every path return; a direction added to the enum would
            // also get this id until it has a case.
            default:
                return "tokenRight";
        }
    }

private:
    Direction m_direction;
};

class ExecutePasteFlowIntent : public SerializableIntent {
public:
    std::string serializeId() const override { return "execFlow"; }
};

// Intents without an id: fixed bindings, never stored.
class SearchRecordSelectionMoveIntent : public Intent {
public:
    explicit SearchRecordSelectionMoveIntent(Direction direction) : m_direction(direction) {}
    Direction direction() const { return m_direction; }
    std::string toString() const override {
        // The qualification is needed because the member toString hides the free functions of that
        // name. Direction::down gives "SearchRecordSelectionMoveIntent(Direction.down)".
        return "SearchRecordSelectionMoveIntent(" + mivra::toString(m_direction) + ")";
    }

private:
    Direction m_direction;
};

class CatalogItemCollapseIntent : public Intent {
public:
    std::string toString() const override { return "CatalogItemCollapseIntent"; }
};
class CatalogItemExpandIntent : public Intent {
public:
    std::string toString() const override { return "CatalogItemExpandIntent"; }
};
class ArrowUpIntent : public Intent {
public:
    std::string toString() const override { return "ArrowUpIntent"; }
};
class ArrowDownIntent : public Intent {
public:
    std::string toString() const override { return "ArrowDownIntent"; }
};
class SendAiRequestIntent : public Intent {
public:
    std::string toString() const override { return "SendAiRequestIntent"; }
};
class SelectionCopyIntent : public Intent {
public:
    std::string toString() const override { return "SelectionCopyIntent"; }
};
class SelectionSelectAllIntent : public Intent {
public:
    std::string toString() const override { return "SelectionSelectAllIntent"; }
};

}  // namespace mivra
