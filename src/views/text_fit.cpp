#include "views/text_fit.h"

#include <QComboBox>
#include <QLineEdit>
#include <QStyle>
#include <QStyleOptionComboBox>
#include <QStyleOptionFrame>

namespace {

void set_minimum_width(QWidget* widget, int width) {
    if (widget->minimumWidth() == widget->maximumWidth())
        widget->setFixedWidth(qMax(widget->minimumWidth(), width));
    else
        widget->setMinimumWidth(qMax(widget->minimumWidth(), width));
}

} // namespace

// At least as wide as its widest entry needs, measured in its styled font
// against the text field the style leaves beside the arrow.
void fit_combo(QComboBox* combo) {
    combo->ensurePolished();
    QStyleOptionComboBox opt;
    opt.initFrom(combo);
    opt.editable = combo->isEditable();
    opt.frame = combo->hasFrame();
    opt.subControls = QStyle::SC_All;
    opt.rect = QRect(QPoint(0, 0), combo->sizeHint());
    const int room =
        combo->style()
            ->subControlRect(QStyle::CC_ComboBox, &opt, QStyle::SC_ComboBoxEditField, combo)
            .width();
    int widest = 0;
    for (int i = 0; i < combo->count(); ++i)
        widest = qMax(widest, combo->fontMetrics().horizontalAdvance(combo->itemText(i)));
    // The label is drawn one pixel inside the field on each side.
    const int width = opt.rect.width() + qMax(0, widest + 2 - room);
    set_minimum_width(combo, width);
}

void fit_line_edit(QLineEdit* edit, const QString& widest) {
    edit->ensurePolished();
    QStyleOptionFrame opt;
    opt.initFrom(edit);
    opt.lineWidth = edit->style()->pixelMetric(QStyle::PM_DefaultFrameWidth, &opt, edit);
    const QMargins margins = edit->textMargins();
    // Two pixels each side of the text, one for the cursor.
    const QSize text(edit->fontMetrics().horizontalAdvance(widest) + 5 + margins.left() +
                         margins.right(),
                     edit->fontMetrics().height());
    set_minimum_width(
        edit, edit->style()->sizeFromContents(QStyle::CT_LineEdit, &opt, text, edit).width());
}
