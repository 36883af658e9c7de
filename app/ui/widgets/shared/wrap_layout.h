#pragma once

#include <QLayout>
#include <QList>

namespace mivra {

// Lays its items out left to right, each at its size hint, and starts a new row where the next one would not fit
// the width: a row of toolbar groups that wraps in a narrow view instead of drawing them over each other. Its
// height follows its width. The items of a row are centred on it, or stand at its top.
class WrapLayout : public QLayout {
public:
    enum class RowAlignment { centre, top };
    WrapLayout(int horizontalSpacing, int verticalSpacing, QWidget* parent = nullptr,
               RowAlignment alignment = RowAlignment::centre);
    ~WrapLayout() override;

    void addItem(QLayoutItem* item) override;
    int count() const override { return int(m_items.size()); }
    QLayoutItem* itemAt(int index) const override;
    QLayoutItem* takeAt(int index) override;
    Qt::Orientations expandingDirections() const override { return {}; }
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize minimumSize() const override;
    QSize sizeHint() const override;
    void setGeometry(const QRect& rect) override;

private:
    // Places the items in `rect` (only measures when `apply` is false); the height they take.
    int arrange(const QRect& rect, bool apply) const;

    QList<QLayoutItem*> m_items;
    int m_horizontal;
    int m_vertical;
    RowAlignment m_alignment;
};

}  // namespace mivra
