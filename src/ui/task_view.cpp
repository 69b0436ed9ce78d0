// SPDX-License-Identifier: MIT
#include "ui/task_view.h"

#include <QApplication>
#include <QHeaderView>
#include <QPainter>
#include <QStyledItemDelegate>
#include <algorithm>
#include <cmath>

#include "app/task_list.h"
#include "pictures.h"

namespace vumbrel::ui {
namespace {

// Each row's state is kept under this role on column 0, beside the display text.
constexpr int kStateRole = Qt::UserRole + 1;

struct ColumnSpec {
  const char* caption;
  int width;
  Qt::Alignment alignment;
};

// Column 0 has seventeen blanks before its name.
const ColumnSpec kColumns[kColumnCount] = {
    {"                 文件名", 300, Qt::AlignLeft | Qt::AlignVCenter},
    {"文件大小&进度(%)", 120, Qt::AlignCenter},
    {"下载速度(k/s)", 90, Qt::AlignCenter},
    {"总文件大小", 100, Qt::AlignCenter},
    {"已完成大小", 100, Qt::AlignCenter},
};

// Draws each cell without hover and, while the list lacks the focus, without
// the selection; then the grid lines along its right and bottom edges.
class GridDelegate : public QStyledItemDelegate {
 public:
  using QStyledItemDelegate::QStyledItemDelegate;

  void paint(QPainter* painter, const QStyleOptionViewItem& option,
             const QModelIndex& index) const override {
    // option is const, so the state flags are cleared on a copy.
    QStyleOptionViewItem opt(option);
    opt.state &= ~QStyle::State_MouseOver;
    const QWidget* view = parent() ? qobject_cast<const QWidget*>(parent()) : nullptr;
    // parent() is the view here, because TaskView creates both delegates with itself as parent.
    if (view && !view->hasFocus()) opt.state &= ~QStyle::State_Selected;
    paintCell(painter, opt, index);
    painter->save();
    painter->setPen(QColor(0xd0, 0xd0, 0xd0));
    // Only the right and bottom edges are drawn, so neighbouring cells share a single line between
    // them.
    const QRect r = option.rect;
    painter->drawLine(r.topRight(), r.bottomRight());
    painter->drawLine(r.bottomLeft(), r.bottomRight());
    painter->restore();
  }

 protected:
  // The hook that subclasses replace to draw the cell's contents; the grid lines stay in paint.
  virtual void paintCell(QPainter* painter, const QStyleOptionViewItem& option,
                         const QModelIndex& index) const {
    QStyledItemDelegate::paint(painter, option, index);
  }
};

// The progress column: a bar as long as the cell's percentage, behind the
// cell's text, which stays exactly as the monitor wrote it.
class ProgressDelegate : public GridDelegate {
 public:
  using GridDelegate::GridDelegate;

 protected:
  void paintCell(QPainter* painter, const QStyleOptionViewItem& option,
                 const QModelIndex& index) const override {
    QStyleOptionViewItem opt(option);
    // initStyleOption fills opt.text from the model so the cell's text can be parsed.
    initStyleOption(&opt, index);
    const std::optional<double> done = progressFraction(opt.text);
    // Text that is not a number is drawn as an ordinary cell, with no bar.
    if (!done) {
      GridDelegate::paintCell(painter, option, index);
      return;
    }
    const QWidget* view = opt.widget;
    QStyle* style = view ? view->style() : QApplication::style();
    const QString text = opt.text;
    // Clearing the text makes drawControl paint only the background and selection, so the bar can
    // lie under the text drawn at the end.
    opt.text.clear();
    style->drawControl(QStyle::CE_ItemViewItem, &opt, painter, view);  // background, selection

    const QRect track = opt.rect.adjusted(2, 2, -3, -3);
    QRect bar = track;
    // The width is rounded to the nearest pixel; for example, a track 115 wide at 42.5% gives 115
    // * 0.425 + 0.5 = 49.375, so the bar is 49 wide.
    bar.setWidth(static_cast<int>(track.width() * *done + 0.5));
    painter->save();
    painter->setPen(Qt::NoPen);
    painter->setBrush(QColor(0x66, 0xbb, 0x6a, 150));
    // At 0% the bar has no width and is skipped, leaving only the track outline.
    if (bar.width() > 0) painter->drawRect(bar);
    painter->setPen(QColor(0xa5, 0xd6, 0xa7));
    painter->setBrush(Qt::NoBrush);
    painter->drawRect(track);
    const bool selected = opt.state & QStyle::State_Selected;
    // The text colour follows the selection, so it stays readable on the highlight.
    painter->setPen(opt.palette.color(selected ? QPalette::HighlightedText : QPalette::Text));
    const QRect textRect = style->subElementRect(QStyle::SE_ItemViewItemText, &opt, view);
    painter->drawText(textRect, static_cast<int>(opt.displayAlignment), text);
    painter->restore();
  }
};

}  // namespace

// Examples: " 42.5 " gives 0.425, "150" is clamped to 1.0, "-3" to 0.0, and empty or non-numeric
// text gives nullopt. Non-finite values are also refused.
std::optional<double> progressFraction(const QString& text) {
  bool number = false;
  const double percent = text.trimmed().toDouble(&number);
  if (!number || !std::isfinite(percent)) return std::nullopt;
  return std::clamp(percent / 100.0, 0.0, 1.0);
}

// The row pictures are drawn once, and every row's icon is taken from this list.
TaskView::TaskView(QWidget* parent) : QTreeWidget(parent), pictures_(rowPictures()) {
  setColumnCount(kColumnCount);
  setRootIsDecorated(false);
  setItemsExpandable(false);
  setIndentation(0);
  setUniformRowHeights(true);
  setSelectionMode(QAbstractItemView::SingleSelection);
  setSelectionBehavior(QAbstractItemView::SelectRows);
  setAllColumnsShowFocus(true);
  setEditTriggers(QAbstractItemView::NoEditTriggers);
  setSortingEnabled(false);
  // With mouse tracking and hover off, no hover highlight appears; this matches GridDelegate
  // clearing State_MouseOver.
  setMouseTracking(false);
  viewport()->setAttribute(Qt::WA_Hover, false);
  setIconSize(kRowPictureSize);
  setFrameShape(QFrame::StyledPanel);
  setFrameShadow(QFrame::Sunken);
  setItemDelegate(new GridDelegate(this));
  setItemDelegateForColumn(ColumnProgress, new ProgressDelegate(this));

  // Base and text colours are fixed to white and black, whatever the style's palette.
  QPalette colours = palette();
  colours.setColor(QPalette::Base, Qt::white);
  colours.setColor(QPalette::Text, Qt::black);
  setPalette(colours);

  QTreeWidgetItem* head = headerItem();
  for (int c = 0; c < kColumnCount; ++c) {
    // The captions are UTF-8 byte strings.
    head->setText(c, QString::fromUtf8(kColumns[c].caption));
    head->setTextAlignment(c, kColumns[c].alignment);
  }
  QHeaderView* h = header();
  h->setStretchLastSection(false);
  h->setSectionsMovable(true);
  h->setSectionsClickable(false);
  h->setSortIndicatorShown(false);
  // Without this the first column could not be dragged, even with the other sections movable.
  h->setFirstSectionMovable(true);
  for (int c = 0; c < kColumnCount; ++c) {
    h->setSectionResizeMode(c, QHeaderView::Interactive);
    h->resizeSection(c, kColumns[c].width);
  }
}

int TaskView::rowCount() const { return topLevelItemCount(); }

int TaskView::appendRow() {
  auto* item = new QTreeWidgetItem;
  item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable);
  // A new row starts in state kNoPicture, and no icon is set until setRowState is called.
  item->setData(0, kStateRole, kNoPicture);
  for (int c = 0; c < kColumnCount; ++c) item->setTextAlignment(c, kColumns[c].alignment);
  addTopLevelItem(item);
  // addTopLevelItem appends the item, so the new row's index is the last one.
  return rowCount() - 1;
}

void TaskView::deleteAllRows() { clear(); }

int TaskView::rowState(int row) const {
  const QTreeWidgetItem* item = topLevelItem(row);
  // A missing row reads as 0, which cannot be told apart from a row in state 0.
  return item ? item->data(0, kStateRole).toInt() : 0;
}

void TaskView::setRowState(int row, int state) {
  QTreeWidgetItem* item = topLevelItem(row);
  if (!item) return;
  item->setData(0, kStateRole, state);
  // The state is stored even when it falls outside the picture list; such a row simply shows no
  // icon.
  const bool shown = state >= 0 && state < static_cast<int>(pictures_.size());
  item->setIcon(0, shown ? QIcon(pictures_[state]) : QIcon());
}

QString TaskView::cellText(int row, int column) const {
  const QTreeWidgetItem* item = topLevelItem(row);
  return item && column >= 0 && column < kColumnCount ? item->text(column) : QString();
}

void TaskView::setCellText(int row, int column, const QString& text) {
  QTreeWidgetItem* item = topLevelItem(row);
  if (item && column >= 0 && column < kColumnCount) item->setText(column, text);
}

int TaskView::currentRow() const {
  const QList<QTreeWidgetItem*> selected = selectedItems();
  // The answer comes from the selection, not the current item: with nothing selected the result is
  // NoRow, even if an item is current.
  return selected.isEmpty() ? NoRow : indexOfTopLevelItem(selected.first());
}

void TaskView::setCurrentRow(int row) {
  QTreeWidgetItem* item = topLevelItem(row);
  // A row index that does not exist clears the selection.
  if (!item) {
    clearSelection();
    return;
  }
  // The monitor selects a row every second while one waits for its size:
  // selecting must not scroll the list away from what the user looks at.
  const bool scrolls = hasAutoScroll();
  setAutoScroll(false);
  setCurrentItem(item, 0, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
  // The view's earlier auto-scroll setting is put back, not forced to true.
  setAutoScroll(scrolls);
}

}  // namespace vumbrel::ui
