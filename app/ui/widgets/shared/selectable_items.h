#pragma once

#include <QColor>
#include <QObject>
#include <QPointer>
#include <QTimer>
#include <QVBoxLayout>
#include <QWidget>
#include <algorithm>
#include <functional>
#include <optional>
#include <utility>
#include <vector>

namespace mivra {

class ThemeManager;

class SelectableItemsControllerBase : public QObject {
    Q_OBJECT

signals:
    void changed();
};

// Lets the owner clear a list's selection from outside and always holds the list's current selection.
template <typename T>
class SelectableItemsController : public SelectableItemsControllerBase {
public:
    std::optional<int> selectedIndex() const { return m_selectedIndex; }
    const std::optional<T>& selectedItem() const { return m_selectedItem; }

    // Clears the selection; notifies only when something was set.
    void selectIndex() {
        if (!m_selectedIndex && !m_selectedItem) return;
        m_selectedIndex.reset();
        m_selectedItem.reset();
        emit changed();
    }
    // The list's own write-back: no notification.
    void updateFromWidget(int index, std::optional<T> item) {
        m_selectedIndex = index < 0 ? std::nullopt : std::optional<int>(index);
        m_selectedItem = std::move(item);
    }

private:
    std::optional<int> m_selectedIndex;
    std::optional<T> m_selectedItem;
};

// The item-type-free part of SelectableItems: selection state, keys, taps, layout and scrolling.
class SelectableItemsBase : public QWidget {
    Q_OBJECT

public:
    explicit SelectableItemsBase(ThemeManager& theme, QWidget* parent = nullptr);
    ~SelectableItemsBase() override;

    int selectedIndex() const { return m_selected; }
    int highlightedIndex() const { return m_highlighted; }
    bool tapTimerActive() const { return m_tapTimer.isActive(); }
    // Tap-down on an item (the item frames call it; tests too).
    void handleTapDown(int index);
    QWidget* itemWidget(int index) const;

    static constexpr int doubleTapMs = 300;

protected:
    struct ControllerState {
        bool hasItem = false;
        std::optional<int> itemIndex;  // position of the held item, when found
        std::optional<int> index;      // the held index, when no item is held
    };

    virtual int itemCount() const = 0;
    virtual QWidget* buildItem(int index, bool selected, bool highlighted) = 0;
    virtual void callItemSelected(int index) = 0;
    virtual void callItemDoubleTap(int index) = 0;
    virtual void writeController(int index) = 0;  // -1 writes none/none
    virtual ControllerState controllerState() const = 0;

    void initialise(std::optional<int> selectedIndex, int initialIndex, bool autofocus);
    void attachController(SelectableItemsControllerBase* controller);
    // The owner's rebuild with new parameters.
    void ownerUpdated(int oldCount, std::optional<int> oldSelectedIndex, std::optional<int> selectedIndex,
                      int initialIndex, bool oldAutofocus, bool autofocus, SelectableItemsControllerBase* controller);
    void selectItem(int index, bool notifySelection = true);
    void clearSelection(bool updateController = true);
    void handleControllerChanged();
    void rebuild();
    void ensureVisible(int index);

    void keyPressEvent(QKeyEvent* event) override;
    // The owner's controller may go before the list: it is then no longer written or read.
    bool controllerAlive() const { return m_controller != nullptr; }

    QColor m_selectedColor;
    bool m_hasSelectedColor = false;

private:
    void focusAfterFrame();

    ThemeManager& m_theme;
    int m_selected = -1;
    int m_highlighted = -1;
    QVBoxLayout* m_layout;
    std::vector<QPointer<QWidget>> m_items;
    QTimer m_tapTimer;
    int m_tapCount = 0;
    std::optional<int> m_lastTapped;
    QPointer<SelectableItemsControllerBase> m_controller;
    QMetaObject::Connection m_controllerConnection;
};

// A vertical list with one selected item, chosen by a tap, the arrow keys or the owner; it lives inside an
// enclosing scroll view and brings the selected item into it.
template <typename T>
class SelectableItems : public SelectableItemsBase {
public:
    using ItemBuilder = std::function<QWidget*(const T& item, bool isSelected, bool isHighlighted)>;

    struct Params {
        std::vector<T> items;
        ItemBuilder itemBuilder;
        std::function<void(const T&)> onItemSelected;
        int initialIndex = -1;
        std::optional<int> selectedIndex;
        std::function<void(const T&)> onItemDoubleTap;
        bool autofocus = false;
        std::optional<QColor> selectedColor;
        SelectableItemsController<T>* controller = nullptr;
    };

    SelectableItems(ThemeManager& theme, Params params, QWidget* parent = nullptr)
        : SelectableItemsBase(theme, parent), m_params(std::move(params)) {
        applyColor();
        initialise(m_params.selectedIndex, m_params.initialIndex, m_params.autofocus);
        attachController(m_params.controller);
        rebuild();
    }

    // The owner rebuilds the list with new parameters.
    void setParams(Params params) {
        const Params old = std::exchange(m_params, std::move(params));
        applyColor();
        ownerUpdated(static_cast<int>(old.items.size()), old.selectedIndex, m_params.selectedIndex,
                     m_params.initialIndex, old.autofocus, m_params.autofocus, m_params.controller);
    }
    const std::vector<T>& items() const { return m_params.items; }

protected:
    int itemCount() const override { return static_cast<int>(m_params.items.size()); }
    QWidget* buildItem(int index, bool selected, bool highlighted) override {
        return m_params.itemBuilder ? m_params.itemBuilder(m_params.items[index], selected, highlighted) : nullptr;
    }
    void callItemSelected(int index) override {
        if (m_params.onItemSelected) m_params.onItemSelected(m_params.items[index]);
    }
    void callItemDoubleTap(int index) override {
        if (m_params.onItemDoubleTap) m_params.onItemDoubleTap(m_params.items[index]);
    }
    void writeController(int index) override {
        if (!m_params.controller || !controllerAlive()) return;
        if (index >= 0 && index < itemCount()) {
            m_params.controller->updateFromWidget(index, m_params.items[index]);
        } else {
            m_params.controller->updateFromWidget(index, std::nullopt);
        }
    }
    ControllerState controllerState() const override {
        ControllerState s;
        if (!m_params.controller || !controllerAlive()) return s;
        if (const auto& item = m_params.controller->selectedItem()) {
            s.hasItem = true;
            const auto it = std::find(m_params.items.begin(), m_params.items.end(), *item);
            if (it != m_params.items.end()) s.itemIndex = static_cast<int>(it - m_params.items.begin());
        } else {
            s.index = m_params.controller->selectedIndex();
        }
        return s;
    }

private:
    void applyColor() {
        m_hasSelectedColor = m_params.selectedColor.has_value();
        m_selectedColor = m_params.selectedColor.value_or(QColor());
    }

    Params m_params;
};

}  // namespace mivra
