/*
 * Paints a drive as one fixed-height row: background and hairline, the route sketch, two lines of
 * text, then the focus frame on top. The texts come through the model's roles, while the route is
 * read straight from the model's drives.
 */
#include "DriveDelegate.h"

#include "Design/Metrics.h"
#include "Design/Readout.h"
#include "Design/Theme.h"
#include "Design/Type.h"
#include "DrivesModel.h"
#include "RouteSketch.h"

#include <QPainter>

QRectF DriveDelegate::sketchRect(const QRect& row)
{
    const double inset = Metrics::unit * 2;
    // The width follows from the height left between the insets: 40 high gives 60 wide.
    const double height = row.height() - 2 * inset;
    return { row.left() + inset, row.top() + inset, height * 1.5, height };
}

void DriveDelegate::paint(QPainter* p, const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    const PaletteColors& c = Theme::of(option.widget).c();
    // Needs the DrivesModel itself on the view. With a proxy model in between, the cast gives null
    // and the row stays blank.
    const auto* model = qobject_cast<const DrivesModel*>(index.model());
    if (!model || index.row() >= int(model->drives().size()))
        return;
    p->save();
    const QRect row = option.rect;
    if (option.state & QStyle::State_Selected)
        p->fillRect(row, c.raised);
    p->setPen(QPen(c.hairline, 1));
    p->drawLine(row.bottomLeft(), row.bottomRight());

    const QRectF sketch = sketchRect(row);
    p->setRenderHint(QPainter::Antialiasing);
    p->setPen(Qt::NoPen);
    p->setBrush(c.canvas);
    p->drawRoundedRect(sketch, Metrics::radiusCard / 2, Metrics::radiusCard / 2);
    RouteSketch::paint(*p, sketch, model->drives()[std::size_t(index.row())].route, c);

    // Six units come off the width: four for the gap after the sketch, two for the right margin.
    const QRectF text(sketch.right() + Metrics::unit * 4, row.top() + Metrics::unit * 2,
        row.right() - sketch.right() - Metrics::unit * 6, row.height() - Metrics::unit * 4);
    p->setFont(Type::font(TypeToken::label));
    p->setPen(c.text);
    const QFontMetricsF titleMetrics(p->font());
    p->drawText(text, Qt::AlignLeft | Qt::AlignTop,
        titleMetrics.elidedText(index.data(Qt::DisplayRole).toString(), Qt::ElideRight, text.width()));
    p->setFont(Readout::font());
    p->setPen(c.textMuted);
    const QFontMetricsF detailMetrics(p->font());
    p->drawText(text, Qt::AlignLeft | Qt::AlignBottom,
        detailMetrics.elidedText(
            index.data(DrivesModel::DetailsRole).toString(), Qt::ElideRight, text.width()));
    if (option.state & QStyle::State_HasFocus) {
        p->setPen(QPen(c.accent, 1));
        p->setBrush(Qt::NoBrush);
        // Half a pixel centres the thin pen on whole pixels; the extra one at the bottom keeps the
        // frame above the hairline.
        p->drawRect(QRectF(row).adjusted(0.5, 0.5, -0.5, -1.5));
    }
    p->restore();
}

QSize DriveDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex&) const
{
    return { option.rect.width(), rowHeight };
}
