// SPDX-License-Identifier: MIT
#include "ui/tab_control.h"

#include <QEvent>
#include <QTabBar>
#include <QVariant>

namespace vumbrel::ui {
namespace {
// The dynamic property in which each placed control keeps its rectangle in TabControl coordinates,
// so placeAll can re-apply it whenever the page moves.
constexpr char kPlace[] = "vumbrelPlace";
}

TabControl::TabControl(const QString& pageCaption, QWidget* parent)
    : QTabWidget(parent), page_(new QWidget) {
  setTabPosition(QTabWidget::North);
  setFocusPolicy(Qt::NoFocus);
  tabBar()->setFocusPolicy(Qt::NoFocus);
  tabBar()->setExpanding(false);
  page_->setObjectName(QStringLiteral("page0"));
  addTab(page_, pageCaption);
  setCurrentIndex(0);
}

// control is expected to be a child of page_, because only the page's children are moved again by
// placeAll.
void TabControl::place(QWidget* control, const QRect& geometry) {
  control->setProperty(kPlace, geometry);
  // Translates by the page's offset inside the tab widget; for example, with the page at (2, 24),
  // a rect at (10, 40) lands at (8, 16) on the page.
  control->setGeometry(geometry.translated(-page_->mapTo(this, QPoint(0, 0))));
}

bool TabControl::event(QEvent* e) {
  // The base class runs first so the page has its new geometry before its offset is read.
  const bool handled = QTabWidget::event(e);
  switch (e->type()) {
    case QEvent::Resize:
    case QEvent::Show:
    case QEvent::StyleChange:
    case QEvent::FontChange:
    case QEvent::LayoutRequest:
    case QEvent::Polish:
      placeAll();
      break;
    default:
      break;
  }
  return handled;
}

void TabControl::placeAll() {
  const QPoint offset = page_->mapTo(this, QPoint(0, 0));
  // Only direct children of the page are visited, and only those carrying kPlace are moved.
  for (QObject* child : page_->children()) {
    auto* w = qobject_cast<QWidget*>(child);
    if (!w) continue;
    const QVariant where = w->property(kPlace);
    if (where.isValid()) w->setGeometry(where.toRect().translated(-offset));
  }
}

}  // namespace vumbrel::ui
