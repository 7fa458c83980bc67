#pragma once

#include <QStyledItemDelegate>

// Draws one drive of a DrivesModel: its route sketched on the left, when it was and
// what it took on the right.
class DriveDelegate : public QStyledItemDelegate {
    Q_OBJECT

public:
    using QStyledItemDelegate::QStyledItemDelegate;

    // Where a row's route is sketched.
    static QRectF sketchRect(const QRect& row);
    static constexpr int rowHeight = 72;

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
};
