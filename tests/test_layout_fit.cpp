// Walks every visible text-bearing widget of every page at the start size and
// maximised, in English and in Chinese, and lists each text that does not fit
// the room its widget gives it, each widget cut by an ancestor's frame or
// edge and each pair of overlapping siblings. Widths are measured in the
// widget's own font against the room its style gives the text, so the test
// holds whatever fonts the machine has.
#include "model/version.h"
#include "services/async_loop.h"
#include "services/error_log.h"
#include "support/gui_helpers.h"
#include "views/copy_to_nodes_dialog.h"
#include "views/baud_search_dialog.h"
#include "views/main_window.h"
#include "views/motor_control_window.h"
#include "views/offline_program_window.h"
#include "views/param_compare_dialog.h"
#include "views/station_info.h"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QSet>
#include <QSplitterHandle>
#include <QStackedWidget>
#include <QStyleOptionButton>
#include <QStyleOptionComboBox>
#include <QStyleOptionFrame>
#include <QTabBar>
#include <QTabWidget>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTextBoundaryFinder>
#include <QTranslator>

#include <memory>

namespace {

// The offscreen platform cannot raise or grab for a drop-down list.
QtMessageHandler default_handler = nullptr;
// Drops the platform's complaints about popups and passes everything else on to the handler that
// initTestCase() saved in default_handler. That pointer is called without a null check, so this
// function must not be installed without it being set.
void quiet_popups(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    if (message.startsWith(QLatin1String("This plugin does not support")))
        return;
    default_handler(type, context, message);
}

// A text that is not shown as such (icons only, empty captions) needs no room.
bool bears_text(const QString& text) {
    // Text made of spaces alone counts as empty, so a caption used as a spacer is not measured.
    return !text.trimmed().isEmpty();
}

// The height the glyphs of a text cover: what is cut when the room is lower.
int ink(const QFontMetrics& fm, const QString& text) {
    // The tight rectangle covers the drawn glyphs and leaves out the font's ascent, descent and
    // line spacing. A widget lower than the font's line height therefore still passes as long as
    // no glyph is cut.
    return fm.tightBoundingRect(text).height();
}

// "page/parent/name" from the nearest named ancestors, for readable reports.
QString path_of(const QWidget* widget) {
    QStringList parts;
    // The climb stops at the window, whose own name is left out. Unnamed widgets are passed over,
    // so two widgets in the same named box can share one path; the class and the text in
    // describe() tell them apart.
    for (const QWidget* w = widget; w && !w->isWindow(); w = w->parentWidget()) {
        if (!w->objectName().isEmpty())
            parts.prepend(w->objectName());
    }
    return parts.join(u'/');
}

QString describe(const QWidget* widget, const QString& text) {
    // All three values go into one arg() call, which fills the places in a single pass. A widget
    // text that itself holds "%1" thus stays as it is; chained calls would replace it.
    return QStringLiteral("%1 %2 \"%3\"")
        .arg(QString::fromLatin1(widget->metaObject()->className()), path_of(widget), text);
}

// Gathers complaints about one window as lines of text and never fails a test itself. One Walker
// may walk the same window many times as its pages and tabs change: repeated lines are dropped,
// and drop-down lists already measured are not opened again.
class Walker {
public:
    // The window must be an ancestor of whatever is walked, because check_clipping() maps
    // positions into its coordinates.
    explicit Walker(QWidget* window) : window_(window) {}

    QStringList offenders;

    void walk(QWidget* root) {
        // isVisible() is false for anything below a hidden parent, so the pages and tabs behind
        // the current one are skipped. The caller has to bring each of them to the front and walk
        // again. Widgets that are windows of their own, such as open popups, are left out too.
        for (QWidget* w : root->findChildren<QWidget*>()) {
            if (!w->isVisible() || inside_item_view(w) || w->isWindow())
                continue;
            check_widget(w);
        }
        // Overlap is looked for among all visible widgets, plain containers included, because a
        // box laid over another box hides fields without either box bearing text. The children are
        // listed afresh, since measuring the combo boxes may have created popup widgets.
        for (QWidget* w : root->findChildren<QWidget*>()) {
            if (w->isVisible() && !w->isWindow() && !inside_item_view(w) && !is_handle(w))
                check_overlap(w);
        }
        for (auto* view : root->findChildren<QAbstractItemView*>()) {
            if (view->isVisible() && !view->isWindow())
                check_item_view(view);
        }
    }

    // The widgets placed in a table's cells, one row at a time, scrolled into view.
    void walk_table(QTableWidget* table) {
        for (int row = 0; row < table->rowCount(); ++row) {
            table->scrollToItem(table->item(row, 0), QAbstractItemView::PositionAtTop);
            QApplication::processEvents();
            for (int column = 0; column < table->columnCount(); ++column) {
                const QRect cell = table->visualRect(table->model()->index(row, column));
                if (cell.right() >= table->viewport()->width()) {
                    add(QStringLiteral("%1 column %2 ends at %3 px, the view is %4 px wide")
                            .arg(path_of(table))
                            .arg(column)
                            .arg(cell.right() + 1)
                            .arg(table->viewport()->width()));
                }
                QWidget* cell_widget = table->cellWidget(row, column);
                if (!cell_widget)
                    continue;
                if (cell_widget->height() < cell_widget->minimumSizeHint().height() ||
                    cell_widget->width() < cell_widget->minimumSizeHint().width())
                    add(QStringLiteral("%1 row %2 column %3: editor needs %4x%5 px, has %6x%7 px")
                            .arg(path_of(table))
                            .arg(row)
                            .arg(column)
                            .arg(cell_widget->minimumSizeHint().width())
                            .arg(cell_widget->minimumSizeHint().height())
                            .arg(cell_widget->width())
                            .arg(cell_widget->height()));
                for (QWidget* w : cell_widget->findChildren<QWidget*>()) {
                    if (w->isVisible())
                        check_widget(w);
                }
            }
            check_item_view_row(table, row);
        }
    }

    // A view whose editors exist only while a cell is edited: each row
    // scrolled into view, its text cells checked, and each editable cell's
    // editor opened and checked as a cell widget is.
    void walk_editors(QTableView* table) {
        QAbstractItemModel* model = table->model();
        for (int row = 0; row < model->rowCount(); ++row) {
            // Rows outside the viewport have no visible rectangle to measure and would seem cut.
            // Scrolling puts the row at the top, or as near to it as the end of the table allows,
            // and the events let the new position take effect before visualRect() is asked.
            table->scrollTo(model->index(row, 0), QAbstractItemView::PositionAtTop);
            QApplication::processEvents();
            for (int column = 0; column < model->columnCount(); ++column) {
                const QModelIndex index = model->index(row, column);
                const QRect cell = table->visualRect(index);
                // right() is the last pixel inside the cell, not the one after it. In a viewport
                // 400 px wide a cell whose right() is 399 fits, and one with 400 is reported as
                // ending at 401 px. The message names no row, so a column that is too wide gives
                // one line for the whole table instead of one for each row.
                if (cell.right() >= table->viewport()->width()) {
                    add(QStringLiteral("%1 column %2 ends at %3 px, the view is %4 px wide")
                            .arg(path_of(table))
                            .arg(column)
                            .arg(cell.right() + 1)
                            .arg(table->viewport()->width()));
                }
                // A cell without an editor still has its text measured by check_item_view_row()
                // after this loop.
                if (!(index.flags() & Qt::ItemIsEditable))
                    continue;
                table->setCurrentIndex(index);
                // The editor is created by this call, and the events let it be shown and laid out
                // before its geometry is read.
                table->edit(index);
                QApplication::processEvents();
                QWidget* editor = table->indexWidget(index);
                // A missing editor is reported rather than passed over, or a table whose cells no
                // longer open would look as if everything fitted.
                if (!editor) {
                    add(QStringLiteral("%1 row %2 column %3: no editor opens")
                            .arg(path_of(table))
                            .arg(row)
                            .arg(column));
                    continue;
                }
                // The editor is a child of the viewport, so its geometry and the cell's rectangle
                // share one coordinate system and can be compared directly. Two things are asked:
                // that the editor stays inside its cell, and that it gets at least its minimum
                // size hint.
                const QRect room = editor->geometry();
                if (!cell.contains(room) || room.height() < editor->minimumSizeHint().height() ||
                    room.width() < editor->minimumSizeHint().width())
                    add(QStringLiteral("%1 row %2 column %3: editor needs %4x%5 px, has %6x%7 px "
                                       "of a %8x%9 px cell")
                            .arg(path_of(table))
                            .arg(row)
                            .arg(column)
                            .arg(editor->minimumSizeHint().width())
                            .arg(editor->minimumSizeHint().height())
                            .arg(room.width())
                            .arg(room.height())
                            .arg(cell.width())
                            .arg(cell.height()));
                check_widget(editor);
                // The editor may be a container, so the fields inside it are checked as well as
                // the editor itself.
                for (QWidget* w : editor->findChildren<QWidget*>()) {
                    if (w->isVisible())
                        check_widget(w);
                }
                // Moving the current index away makes the view commit and close the editor.
                // Otherwise it would still lie over the table when the next cell opens and when
                // the row's texts are measured.
                table->setCurrentIndex(QModelIndex());
                QApplication::processEvents();
            }
            check_item_view_row(table, row);
        }
    }

private:
    QWidget* window_;
    QSet<QString> popups_seen_;

    void add(const QString& line) {
        // The same widget is met on many walks, for example one that stays visible while six tabs
        // are shown in turn. Lines are compared as a whole, so a text with a different width or
        // room is still listed separately.
        if (!offenders.contains(line))
            offenders << line;
    }

    void need(const QWidget* w, const QString& text, const char* what, int need, int room) {
        // An exact fit passes: 80 px of text in 80 px of room is accepted, 81 px is reported.
        if (need > room)
            add(QStringLiteral("%1: %2 needs %3 px, has %4 px")
                    .arg(describe(w, text), QString::fromLatin1(what))
                    .arg(need)
                    .arg(room));
    }

    static bool inside_item_view(const QWidget* w) {
        // The search starts at the parent, so an item view does not count as being inside itself.
        // It stops at the window, so a view further out than that has no influence.
        for (const QWidget* p = w->parentWidget(); p && !p->isWindow(); p = p->parentWidget()) {
            if (qobject_cast<const QAbstractItemView*>(p))
                return true;
        }
        return false;
    }

    // A thin splitter handle reaches over its neighbours to be easier to
    // grab, but paints only its own line.
    static bool is_handle(const QWidget* w) { return qobject_cast<const QSplitterHandle*>(w); }

    static bool is_field(const QWidget* w) {
        // The kinds of widget that are checked for being cut by an ancestor. Tab bars are missing
        // here, so they are measured for width but not for clipping.
        return qobject_cast<const QLabel*>(w) || qobject_cast<const QAbstractButton*>(w) ||
               qobject_cast<const QLineEdit*>(w) || qobject_cast<const QComboBox*>(w);
    }

    void check_widget(QWidget* w) {
        // The casts pick one check by widget type. Composite widgets need no case of their own:
        // the line edit inside an editable combo box, for one, is a child widget that the walk
        // finds and checks by itself. Types without a case, group boxes among them, leave here and
        // are not checked for clipping.
        if (auto* label = qobject_cast<QLabel*>(w))
            check_label(label);
        else if (auto* button = qobject_cast<QAbstractButton*>(w))
            check_button(button);
        else if (auto* edit = qobject_cast<QLineEdit*>(w))
            check_line_edit(edit);
        else if (auto* combo = qobject_cast<QComboBox*>(w))
            check_combo(combo);
        else if (auto* bar = qobject_cast<QTabBar*>(w))
            check_tab_bar(bar);
        else
            return;
        // This also runs for fields without text, such as a label that holds a picture. Cell
        // editors are excluded because walk_editors() compares them with their cell instead.
        if (is_field(w) && !inside_item_view(w))
            check_clipping(w);
    }

    void check_label(QLabel* label) {
        const QString text = label->text();
        // The advance of the plain string says nothing about a text that wraps over several lines
        // or holds markup, so such labels are not measured. They still go through the clipping
        // check in check_widget().
        if (!bears_text(text) || label->wordWrap() || label->textFormat() == Qt::RichText)
            return;
        const QFontMetrics fm = label->fontMetrics();
        // A negative indent is Qt's way of saying that none was set, and is taken as zero.
        const int indent = label->indent() > 0 ? label->indent() : 0;
        // The margin is lost on all four sides and the indent on the left alone. With contents 100
        // px wide, a margin of 2 and an indent of 6, the text has 100 - 8 - 2 = 90 px.
        const QRect room = label->contentsRect().adjusted(label->margin() + indent, label->margin(),
                                                          -label->margin(), -label->margin());
        need(label, text, "width", fm.horizontalAdvance(text), room.width());
        need(label, text, "height", ink(fm, text), room.height());
    }

    void check_button(QAbstractButton* button) {
        const QString text = button->text();
        if (!bears_text(text))
            return;
        QStyleOptionButton opt;
        // initFrom() copies the rectangle, state and font from the widget. The style computes the
        // contents from this option, so text and icon have to be set before it is asked.
        opt.initFrom(button);
        opt.text = text;
        opt.icon = button->icon();
        opt.iconSize = button->iconSize();
        // A check box or radio button draws its mark beside the text, and its own sub-element
        // leaves that space out. Measured as a push button it would seem to have more room than it
        // has.
        QStyle::SubElement element = QStyle::SE_PushButtonContents;
        if (qobject_cast<QCheckBox*>(button))
            element = QStyle::SE_CheckBoxContents;
        else if (qobject_cast<QRadioButton*>(button))
            element = QStyle::SE_RadioButtonContents;
        const QRect room = button->style()->subElementRect(element, &opt, button);
        const QFontMetrics fm = button->fontMetrics();
        int width = fm.horizontalAdvance(text);
        // The icon stands beside the text and shares its room: the icon's width and a gap of 4 px
        // are added to what the text needs. A caption of 60 px with a 16 px icon needs 80 px.
        if (!opt.icon.isNull())
            width += opt.iconSize.width() + 4;
        need(button, text, "width", width, room.width());
        need(button, text, "height", ink(fm, text), room.height());
    }

    void check_line_edit(QLineEdit* edit) {
        // An empty edit shows its placeholder, so that is the text which must fit.
        const QString text = edit->text().isEmpty() ? edit->placeholderText() : edit->text();
        if (!bears_text(text))
            return;
        // Builds the option a line edit would hand to its style, since the edit's own method for
        // it is protected. The frame width matters most: without it the style would return a
        // contents rectangle that is too wide.
        QStyleOptionFrame opt;
        opt.initFrom(edit);
        opt.rect = edit->rect();
        opt.lineWidth = edit->hasFrame()
                            ? edit->style()->pixelMetric(QStyle::PM_DefaultFrameWidth, &opt, edit)
                            : 0;
        opt.midLineWidth = 0;
        opt.state |= QStyle::State_Sunken;
        const QMargins margins = edit->textMargins();
        // A line edit keeps 2 px on each side of its text and 1 px for the cursor.
        const QRect room = edit->style()
                               ->subElementRect(QStyle::SE_LineEditContents, &opt, edit)
                               .adjusted(2 + margins.left(), 0, -2 - margins.right(), 0);
        const QFontMetrics fm = edit->fontMetrics();
        // With contents of 100 px and no text margins the room is 96 px. A text of 95 px plus the
        // cursor just fits, one of 96 px does not.
        need(edit, text, "width", fm.horizontalAdvance(text) + 1, room.width());
        need(edit, text, "height", ink(fm, text), room.height());
    }

    static QRect field_rect(QComboBox* combo) {
        // The style decides how much of the box goes to the arrow and the frame, so it is asked
        // for the edit field with the same settings the combo box has. The result is in the combo
        // box's own coordinates.
        QStyleOptionComboBox opt;
        opt.initFrom(combo);
        opt.editable = combo->isEditable();
        opt.frame = combo->hasFrame();
        opt.subControls = QStyle::SC_All;
        return combo->style()->subControlRect(QStyle::CC_ComboBox, &opt,
                                              QStyle::SC_ComboBoxEditField, combo);
    }

    // Takes off the same 1 px on either side that check_combo() does, so the closed box and the
    // margins derived for its drop-down list rest on one measure.
    static int field_room(QComboBox* combo) { return field_rect(combo).width() - 2; }

    void check_combo(QComboBox* combo) {
        const QRect room = field_rect(combo).adjusted(1, 0, -1, 0);
        const QFontMetrics fm = combo->fontMetrics();
        // Any entry may become the one shown, so each must fit the field.
        for (int i = 0; i < combo->count(); ++i) {
            const QString text = combo->itemText(i);
            if (!bears_text(text))
                continue;
            need(combo, text, "width", fm.horizontalAdvance(text), room.width());
            need(combo, text, "height", ink(fm, text), room.height());
        }
        check_popup(combo);
    }

    // The entries as the open drop-down list shows them; lists of equal
    // entries at equal widths are opened once.
    void check_popup(QComboBox* combo) {
        if (combo->count() == 0)
            return;
        QStringList items;
        for (int i = 0; i < combo->count(); ++i)
            items << combo->itemText(i);
        // The key holds the width and the entries: two boxes 120 px wide with the entries A and B
        // both give "120|A|B", and the second is not opened. The set lasts as long as the Walker,
        // so walking a page again does not open its lists again either.
        const QString seen = QString::number(combo->width()) + u'|' + items.join(u'|');
        if (popups_seen_.contains(seen))
            return;
        popups_seen_.insert(seen);
        // The list takes its final width when it is opened, so it is measured while open, after
        // the events have laid it out.
        combo->showPopup();
        QAbstractItemView* view = combo->view();
        QApplication::processEvents();
        // A list view sizes its entries as it draws them; entries drawn as
        // menu items are held to at least the margins of the closed box.
        const int room = view->viewport()->width();
        // Styles that draw the list like a menu use this delegate, which is private to Qt and can
        // only be recognised by its class name. For other delegates the view's own size hint is
        // used.
        const bool menu_items = view->itemDelegate()->inherits("QComboMenuDelegate");
        // What the closed box spends beside its text. A box 120 px wide with 90 px of field room
        // has margins of 30, so an entry of 70 px drawn as a menu item needs 100 px in the list.
        const int margins = combo->width() - field_room(combo);
        const QFontMetrics fm(view->font());
        for (int i = 0; i < combo->count(); ++i) {
            const QString text = combo->itemText(i);
            if (!bears_text(text))
                continue;
            // The hint is asked for the column the combo box displays, which need not be the first
            // one of its model.
            const QModelIndex index = view->model()->index(i, combo->modelColumn());
            const int wanted = menu_items ? fm.horizontalAdvance(text) + margins
                                          : view->sizeHintForIndex(index).width();
            need(combo, text, "popup width", wanted, room);
        }
        // Closed before the walk goes on, so that the open list does not get in the way of the
        // widgets and lists checked next.
        combo->hidePopup();
        QApplication::processEvents();
    }

    void check_tab_bar(QTabBar* bar) {
        // A bar narrower than its tabs want shortens their texts or scrolls.
        int wanted = 0;
        QStringList texts;
        for (int i = 0; i < bar->count(); ++i) {
            texts << bar->tabText(i);
            // Takes the furthest right edge of any tab, as a width: a last pixel of 299 means 300
            // px.
            wanted = qMax(wanted, bar->tabRect(i).right() + 1);
        }
        const QString text = texts.join(u'|');
        // Both checks are needed. Tabs squeezed into the bar end inside it although their texts
        // are shortened, which the size hint reveals; tabs that scroll keep their width and end
        // beyond the bar, which the extent reveals.
        need(bar, text, "width", bar->sizeHint().width(), bar->width());
        need(bar, text, "tab extent", wanted, bar->width());
    }

    // A field cut by one of its ancestors: by its edge, or by its frame and
    // title (a group box draws them over what lies outside its contents).
    void check_clipping(QWidget* w) {
        // The field and each of its ancestors are mapped into the window's coordinates, since
        // their geometries are relative to different parents. The window itself is not among the
        // ancestors compared.
        const QRect own(w->mapTo(window_, QPoint(0, 0)), w->size());
        for (QWidget* p = w->parentWidget(); p && p != window_; p = p->parentWidget()) {
            const QRect parent = p->contentsRect().translated(p->mapTo(window_, QPoint(0, 0)));
            // The whole rectangle has to lie inside, so a field that is partly scrolled out of its
            // container counts as cut too. The innermost ancestor that cuts it is reported and the
            // search ends there, giving one line for each field instead of one for each level.
            if (!parent.contains(own)) {
                add(QStringLiteral("%1: cut by %2 (%3 in %4)")
                        .arg(describe(w, texts_of(w)),
                             QString::fromLatin1(p->metaObject()->className()) + u' ' + path_of(p))
                        .arg(rect_text(own), rect_text(parent)));
                return;
            }
        }
    }

    // Siblings sharing pixels: the one stacked above hides part of the other
    // and of all it holds, whether a field or a box of fields.
    void check_overlap(QWidget* w) {
        const QWidget* parent = w->parentWidget();
        if (!parent)
            return;
        // Only children of the same parent are compared. Their geometries share one coordinate
        // system, and fields in different boxes can meet only if the boxes overlap or a box fails
        // to hold its field, which check_clipping() reports.
        for (QObject* o : parent->children()) {
            auto* other = qobject_cast<QWidget*>(o);
            if (!other || other == w || !other->isVisible() || other->isWindow() ||
                is_handle(other))
                continue;
            // Each pair once.
            if (parent->children().indexOf(other) < parent->children().indexOf(w))
                continue;
            // Widgets that merely touch do not intersect: one covering x 0 to 99 and a neighbour
            // starting at x 100 share no pixel.
            if (w->geometry().intersects(other->geometry()))
                add(QStringLiteral("%1 (%2) overlaps %3 (%4)")
                        .arg(describe(w, texts_of(w)), rect_text(w->geometry()),
                             describe(other, texts_of(other)), rect_text(other->geometry())));
        }
    }

    // Gives the report something to recognise the widget by. Containers without a text of their
    // own yield an empty string and are known by class and path.
    static QString texts_of(const QWidget* w) {
        if (auto* label = qobject_cast<const QLabel*>(w))
            return label->text();
        if (auto* button = qobject_cast<const QAbstractButton*>(w))
            return button->text();
        if (auto* edit = qobject_cast<const QLineEdit*>(w))
            return edit->text();
        if (auto* combo = qobject_cast<const QComboBox*>(w))
            return combo->currentText();
        if (auto* box = qobject_cast<const QGroupBox*>(w))
            return box->title();
        return {};
    }

    static QString rect_text(const QRect& r) {
        // Position first, then size, for example "10,20 100x30".
        return QStringLiteral("%1,%2 %3x%4").arg(r.x()).arg(r.y()).arg(r.width()).arg(r.height());
    }

    // List entries and table cells that hold text.
    void check_item_view(QAbstractItemView* view) {
        if (qobject_cast<QTableView*>(view))
            return; // walked row by row
        QAbstractItemModel* model = view->model();
        // Rows are taken under the root index, which is where the view starts to show its model.
        // Nothing is scrolled here, so an entry with text that lies outside the viewport is
        // reported as not fitting.
        for (int row = 0; row < model->rowCount(view->rootIndex()); ++row)
            check_item_view_row(view, row);
    }

    void check_item_view_row(QAbstractItemView* view, int row) {
        QAbstractItemModel* model = view->model();
        const QRect viewport = view->viewport()->rect();
        for (int column = 0; column < model->columnCount(view->rootIndex()); ++column) {
            const QModelIndex index = model->index(row, column, view->rootIndex());
            const QString text = index.data(Qt::DisplayRole).toString();
            if (!bears_text(text))
                continue;
            // Only the part of the cell inside the viewport counts as room. A cell that is wide
            // enough but runs past the edge of the view is thus reported as too narrow.
            const QRect rect = view->visualRect(index).intersected(viewport);
            const QString where =
                QStringLiteral("%1 row %2 column %3").arg(path_of(view)).arg(row).arg(column);
            auto* table = qobject_cast<QTableView*>(view);
            // The usual size hint may ask for the text on one line, which a wrapping column is not
            // meant to offer. For such a column the question is whether its longest unbreakable
            // piece fits the width and the wrapped lines fit the height.
            if (table && table->wordWrap() && table->horizontalHeader()->stretchLastSection() &&
                column == model->columnCount() - 1) {
                // The stretched last column wraps its text at word boundaries.
                const QFontMetrics fm(view->font());
                // The gap Qt's common style leaves on either side of an item's text. With a margin
                // of 3, a cell 200 px wide has 194 px for the text.
                const int margin =
                    view->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, view) + 1;
                const int width = rect.width() - 2 * margin;
                int widest_word = 0;
                QTextBoundaryFinder breaks(QTextBoundaryFinder::Line, text);
                // The finder returns the end of each piece that may not be broken, and -1 after
                // the last, which ends the loop. "no reply" gives 3 and 8, so "no " and "reply"
                // are measured, the first without its trailing space. Chinese text can break
                // between characters, so its pieces are mostly short.
                for (int start = 0, end = breaks.toNextBoundary(); end > 0;
                     start = end, end = breaks.toNextBoundary())
                    widest_word = qMax(
                        widest_word, fm.horizontalAdvance(text.mid(start, end - start).trimmed()));
                // The height of 100000 is a limit no text here reaches, so the returned height is
                // what the wrapped lines need. The width is kept at 1 or more because a cell
                // outside the viewport leaves nothing, or less than nothing, after the margins.
                const QRect wrapped =
                    fm.boundingRect(QRect(0, 0, qMax(width, 1), 100000), Qt::TextWordWrap, text);
                // The height alone is not enough: a single word wider than the column still takes
                // one line, yet its end is cut off.
                if (widest_word > width || wrapped.height() > rect.height())
                    add(QStringLiteral("%1 \"%2\": wrapped text needs %3x%4 px, has %5x%6 px")
                            .arg(where, text)
                            .arg(widest_word + 2 * margin)
                            .arg(wrapped.height())
                            .arg(rect.width())
                            .arg(rect.height()));
                continue;
            }
            // The hint comes from the delegate and already includes its margins, so it is compared
            // with the whole cell and not with the text area.
            const QSize wanted = view->sizeHintForIndex(index);
            if (wanted.width() > rect.width() || wanted.height() > rect.height())
                add(QStringLiteral("%1 \"%2\": needs %3x%4 px, has %5x%6 px")
                        .arg(where, text)
                        .arg(wanted.width())
                        .arg(wanted.height())
                        .arg(rect.width())
                        .arg(rect.height()));
        }
    }
};

} // namespace

// The background loop is started once and shared by the tests, while each test builds its own
// window. Qt Test runs the private slots as tests, feeding each the rows of the slot with the same
// name and the ending _data.
class TestLayoutFit : public QObject {
    Q_OBJECT

private:
    // The same flag is handed to the loop and to each main window, which is why it is held by a
    // shared pointer.
    std::shared_ptr<std::atomic_bool> running = std::make_shared<std::atomic_bool>(true);
    std::unique_ptr<AsyncLoop> loop;
    // Holds the log file of the run. The directory is deleted with this object, after
    // cleanupTestCase() has closed the log.
    QTemporaryDir dir;

    static void widest_numbers(MotorControlWindow* page) {
        for (QLineEdit* edit : page->findChildren<QLineEdit*>()) {
            // A validator marks the number fields, and other edits keep their text. setText() does
            // not consult the validator, so the number goes in even where a user could not type
            // it.
            if (edit->validator())
                edit->setText(QStringLiteral("-1234567"));
        }
    }

    // Representative content: the stations the demonstration bus has, a
    // node's identity, the widest number a position field shows, and one
    // program row per option of the catalogue.
    static void fill(MainWindowApp& window) {
        for (const auto& [node, product] :
             {std::pair{"1", "KVX208-B4"}, {"2", "KVX208-A1"}, {":", "KVX208-B4"}})
            station_list_of(window)->addItem(new StationInfo(
                KVX208_version{QString::fromLatin1(node), QString::fromLatin1(product),
                               QStringLiteral("V2.0.4"), QStringLiteral("2024-05-01"), false}));
        window.fill_device_info(KVX208_version{QStringLiteral("1"), QStringLiteral("KVX208-B4"),
                                               QStringLiteral("V2.0.4"),
                                               QStringLiteral("2024-05-01"), false});
        widest_numbers(window.motor_control_page());
        OfflineProgramWindow* offline = window.offline_program_page();
        const OfflineConfig& config = offline->offline_config;
        for (int c = 0; c < config.subcommands.size(); ++c) {
            for (int o = 0; o < config.subcommands[c].offline_options.size(); ++o) {
                // The new row is taken to be the last one. The command in column 1 is set before
                // the option in column 2, because the option number counts within that command.
                // Commands with 2, 1 and 4 options add 7 rows.
                offline->add_row();
                QAbstractItemModel* model =
                    offline->findChild<QTableView*>(QStringLiteral("table"))->model();
                const int row = model->rowCount() - 1;
                model->setData(model->index(row, 1), c);
                model->setData(model->index(row, 2), o);
            }
        }
    }

    // The parameter file dialogs at their own size, with representative
    // rows: a difference of each kind and each copy result.
    static void walk_param_file_dialogs(MainWindowApp& window, Walker& walker, const QString& shots,
                                        const QString& lang_code) {
        // The texts are looked up under the context of the class that shows them, so that the
        // dialogs are measured with its translations. Without a translator, or for an unknown
        // text, translate() returns the Chinese source.
        const auto text = [](const char* context, const char* source) {
            return QCoreApplication::translate(context, source);
        };
        MotorControlWindow* page = window.motor_control_page();
        ParamCompareDialog compare(page);
        // The order of the replacements matters: the text put in for {node} brings the {number}
        // that the next step fills. The other way round, {number} would remain in the title.
        compare.show_differences(
            text("ParamFileActions", "{node} 与文件 {file}")
                .replace(QStringLiteral("{node}"), text("ParamFileActions", "节点 {number}"))
                .replace(QStringLiteral("{number}"), QStringLiteral("15"))
                .replace(QStringLiteral("{file}"), QStringLiteral("/home/user/node1_params.json")),
            {{page->axis_title(1), MotorControlWindow::param_caption("encoder_allow_error"),
              "-1234567", "2147483647"},
             {page->axis_title(2), MotorControlWindow::param_caption("work_current_ratio"), "50",
              "60"},
             {page->axis_title(5), text("ParamFileActions", "整个轴"),
              text("ParamFileActions", "有"), text("ParamFileActions", "文件中没有")}});
        CopyToNodesDialog copy(
            text("ParamFileActions", "来源：本页字段（{node}）")
                .replace(QStringLiteral("{node}"), text("ParamFileActions", "节点 {number}"))
                .replace(QStringLiteral("{number}"), QStringLiteral("1")),
            window.scanned_stations(), page);
        using Outcome = CopyToNodesDialog::Outcome;
        // The addresses are those that fill() gave the stations, and each of the three gets a
        // different outcome, so that the different result texts are all measured.
        copy.show_result("1", int(Outcome::verified), QString());
        copy.show_result("2", int(Outcome::failed),
                         text("ParamFileActions", "没有回复 /{node}?aN，未写入")
                             .replace(QStringLiteral("{node}"), QStringLiteral("2")));
        copy.show_result(":", int(Outcome::stopped),
                         text("ParamFileActions", "可能只写入了一部分"));
        for (QDialog* dialog : std::initializer_list<QDialog*>{&compare, &copy}) {
            // show() returns at once, whereas exec() would block until someone closes the dialog.
            dialog->show();
            // A failed QVERIFY leaves this helper alone. The failure is recorded, but the calling
            // test carries on with its next step.
            QVERIFY(QTest::qWaitForWindowExposed(dialog));
            QApplication::processEvents();
            // The dialog is a window of its own, and clipping is computed in the coordinates of
            // the Walker's window. The main window's Walker therefore cannot be used here, and the
            // lines are carried over to it afterwards.
            Walker own(dialog);
            own.walk(dialog);
            walker.offenders << own.offenders;
            if (!shots.isEmpty())
                QVERIFY(dialog->grab().save(QStringLiteral("%1/%2_%3.png")
                                                .arg(shots,
                                                     dialog == &compare
                                                         ? QStringLiteral("param_compare")
                                                         : QStringLiteral("copy_to_nodes"),
                                                     lang_code)));
        }
    }

private slots:
    void initTestCase() {
        // The previous handler is kept, as quiet_popups() passes on to it whatever it does not
        // drop.
        default_handler = qInstallMessageHandler(quiet_popups);
        QVERIFY(dir.isValid());
        QVERIFY(ErrorLog::open(dir.filePath("app.log")));
        loop = std::make_unique<AsyncLoop>();
        loop->start(running);
    }

    void cleanupTestCase() {
        // Taken down in the reverse order of initTestCase(): the loop is stopped while the log is
        // still open.
        loop->stop();
        ErrorLog::close();
    }

    // The log keeps its 200 px at the start size and takes its share of a
    // wide window, a third of what the pages and the log have together.
    void log_column_shares_a_wide_window() {
        MainWindowApp window(loop.get(), running);
        use_test_timing(window);
        // One window is resized from the narrow to the wide size, so the second pass also shows
        // that the column grows with a window already on screen.
        for (const int width : {1000, 1920}) {
            window.resize(width, 1040);
            window.show();
            QVERIFY(QTest::qWaitForWindowExposed(&window));
            QApplication::processEvents();
            const int log = log_view_of(window)->width();
            const int pages = page_stack_of(window)->parentWidget()->parentWidget()->width();
            const QByteArray widths = QByteArray::number(width) + ": log " +
                                      QByteArray::number(log) + ", pages " +
                                      QByteArray::number(pages);
            QVERIFY2(log >= 200, widths);
            // A third of the whole is half of what the pages have, hence the factor 2. The 4 px
            // allow for rounding: with pages of 1000 px a log of 498 px passes and one of 497 px
            // does not.
            if (width == 1920)
                QVERIFY2(2 * log >= pages - 4, widths);
        }
    }

    void every_text_fits_data() {
        QTest::addColumn<QString>("lang_code");
        QTest::addColumn<QSize>("size");
        // The start size, and a maximised window on a full-HD screen.
        for (const QString& lang : {QStringLiteral("en_US"), QStringLiteral("zh_CN")}) {
            // The row name says which language and size failed, and two languages at two sizes
            // give four rows.
            QTest::addRow("%s 1000x650", qPrintable(lang)) << lang << QSize(1000, 650);
            QTest::addRow("%s 1920x1040", qPrintable(lang)) << lang << QSize(1920, 1040);
        }
    }

    void every_text_fits() {
        QFETCH(QString, lang_code);
        QFETCH(QSize, size);
        QTranslator translator;
        if (lang_code == u"en_US") {
            // The path is relative, so the test has to be started from the directory that holds
            // resources. Chinese needs no file, being the language of the source texts. The
            // translator is installed before the window is built, so that texts set in
            // constructors are translated too.
            QVERIFY(translator.load(QStringLiteral("./resources/i18n/en_US.qm")));
            QApplication::installTranslator(&translator);
        }
        const QString saved_lang = Version::lang_code;
        Version::lang_code = lang_code;
        // The language is global state that the next test would inherit. The guard also runs when
        // a QVERIFY returns early, and as it is declared before the window, the window is
        // destroyed before the translator is removed.
        const auto restore = qScopeGuard([&] {
            Version::lang_code = saved_lang;
            QApplication::removeTranslator(&translator);
        });

        MainWindowApp window(loop.get(), running);
        use_test_timing(window);
        window.resize(size);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        // A window whose minimum size is larger than asked would grow, and the walk would then
        // measure a size nobody meant to test.
        QCOMPARE(window.size(), size);
        fill(window);
        QApplication::processEvents();

        // Where asked, pictures of the pages as the walk sees them.
        const QString shots = qEnvironmentVariable("KVX_SCREENSHOT_DIR");
        const auto grab = [&](const QString& page) {
            // The file name holds the page and the language but not the size, so pictures from the
            // maximised run would overwrite these.
            if (!shots.isEmpty() && size == QSize(1000, 650))
                QVERIFY(
                    window.grab().save(QStringLiteral("%1/%2_%3.png").arg(shots, page, lang_code)));
        };
        // One Walker serves all three pages, so a widget that stays visible throughout is listed
        // once and equal drop-down lists are opened once.
        Walker walker(&window);
        MotorControlWindow* motor = window.motor_control_page();
        for (int page = 0; page < 3; ++page) {
            page_stack_of(window)->setCurrentIndex(page);
            QApplication::processEvents();
            if (page == 1) {
                // The longest node header: the last node, its parameters not
                // read. Chosen once the page is shown, so that no read starts.
                motor->node().set(QStringLiteral(":"));
                widest_numbers(motor);
                // Six axis tabs and three mode tabs: six states show each once.
                for (int state = 0; state < 6; ++state) {
                    motor->findChild<QTabWidget*>(QStringLiteral("motor_tabs"))
                        ->setCurrentIndex(state);
                    // The mode runs through 0, 1, 2 twice while the axis tabs run from 0 to 5, so
                    // state 4 shows axis tab 4 with mode 1. The 18 possible pairs are not all
                    // walked.
                    motor->switch_window(state % 3);
                    QApplication::processEvents();
                    walker.walk(&window);
                    if (state == 0)
                        grab(QStringLiteral("motor_control"));
                }
                // The header of fields imported from a file, its name cut short.
                QVERIFY(motor->show_file_params(":", "node10_parameters_backup.json", {}));
                QApplication::processEvents();
                walker.walk(&window);
                // These dialogs are shown at their own size whatever the main window's is, so one
                // pass for each language is enough.
                if (size == QSize(1000, 650))
                    walk_param_file_dialogs(window, walker, shots, lang_code);
            } else {
                walker.walk(&window);
                grab(page == 0 ? QStringLiteral("node_config") : QStringLiteral("offline_program"));
            }
            // walk() passes over the texts of table views, as their rows have to be scrolled into
            // view first. The program table therefore gets its own walk, made while its page is
            // the current one.
            if (page == 2)
                walker.walk_editors(
                    window.offline_program_page()->findChild<QTableView*>(QStringLiteral("table")));
        }
        // Done before the verdict, because QFAIL returns from the test at once and would skip it.
        settle_tasks(*loop);
        // Everything found is reported in one failure, so a single run shows the full list. The
        // offenders go into the last arg() call, where percent signs in widget texts are no longer
        // taken for places to fill.
        if (!walker.offenders.isEmpty())
            QFAIL(qPrintable(QStringLiteral("%1 offenders at %2x%3 in %4:\n  %5")
                                 .arg(walker.offenders.size())
                                 .arg(size.width())
                                 .arg(size.height())
                                 .arg(lang_code, walker.offenders.join(QStringLiteral("\n  ")))));
    }

    // The all-baud search dialog at its natural size, with nodes found at
    // the current rate and at others, and the longest texts it shows.
    void baud_search_dialog_texts_fit_data() {
        QTest::addColumn<QString>("lang_code");
        QTest::newRow("en_US") << QStringLiteral("en_US");
        QTest::newRow("zh_CN") << QStringLiteral("zh_CN");
    }

    void baud_search_dialog_texts_fit() {
        QFETCH(QString, lang_code);
        QTranslator translator;
        if (lang_code == u"en_US") {
            QVERIFY(translator.load(QStringLiteral("./resources/i18n/en_US.qm")));
            QApplication::installTranslator(&translator);
        }
        const auto restore = qScopeGuard([&] { QApplication::removeTranslator(&translator); });

        MainWindowApp window(loop.get(), running);
        use_test_timing(window);
        {
            MainWindowApp::SerialSettings settings = window.serial_settings();
            // Sets the current rate to 9600, so that of the nodes added below the first counts as
            // found at the current rate and the other two at different ones.
            settings.baudrate = 9600;
            window.set_serial_settings(settings);
        }
        BaudSearchDialog dialog(&window);
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        const auto node = [](const char* address, const char* product) {
            return KVX208_version{QString::fromLatin1(address), QString::fromLatin1(product),
                                  QStringLiteral("V2.0.4"), QStringLiteral("2024-05-01"), false};
        };
        dialog.show_asking(115200, 15, 14 * 15 - 1);
        // The order of these three calls sets the rows: the node found last is in row 2, which
        // show_moved() is given further down.
        dialog.show_found(node("1", "KVX208-A1"), 9600);
        dialog.show_found(node("4", "KVX208-B4"), 19200);
        dialog.show_found(node(":", "KVX208-B4"), 115200);
        // Connected, so that the move buttons are offered as after a real search.
        emit window.connection_state_changed_signal(MainWindowApp::ConnectionState::connected);
        dialog.show_ended(BaudSearchDialog::Outcome::done, QString());
        // The signals are emitted by hand and no port is opened. The search has to end between the
        // two, while the listeners take the window for connected; afterwards they are told that it
        // is not.
        emit window.connection_state_changed_signal(MainWindowApp::ConnectionState::disconnected);
        QApplication::processEvents();
        // The size hint depends on the rows and texts just added, so it is taken after the events
        // have settled them. A size taken at show() would be that of the empty dialog.
        dialog.resize(dialog.sizeHint());
        QApplication::processEvents();

        const QString shots = qEnvironmentVariable("KVX_SCREENSHOT_DIR");
        if (!shots.isEmpty())
            QVERIFY(dialog.grab().save(QStringLiteral("%1/baud_search_%2.png")
                                           .arg(shots, lang_code.left(2) == u"en" ? "en" : "zh")));
        // The table's cells, its buttons included, are walked as any item view's.
        Walker walker(&dialog);
        // Walked here and again after the move, since the texts replaced in between have to fit as
        // well.
        walker.walk(&dialog);
        // The longest outcome of a move, in the last row.
        dialog.show_moved(2, std::nullopt, QString());
        dialog.show_ended(BaudSearchDialog::Outcome::stopped, QString());
        // The dialog is not resized before the second walk, so the longer texts must fit the size
        // chosen for the first ones.
        QApplication::processEvents();
        walker.walk(&dialog);
        // As in the other test, this comes before the check because a failure leaves the function.
        settle_tasks(*loop);
        if (!walker.offenders.isEmpty())
            QFAIL(qPrintable(QStringLiteral("%1 offenders in %2:\n  %3")
                                 .arg(walker.offenders.size())
                                 .arg(lang_code, walker.offenders.join(QStringLiteral("\n  ")))));
    }
};

// Supplies main() with a QApplication, which widgets need. The moc output is included below
// because the Q_OBJECT class is defined in a source file and not in a header.
QTEST_MAIN(TestLayoutFit)
#include "test_layout_fit.moc"
