// SPDX-License-Identifier: MIT
#include "ui/tray.h"

#include <QVariant>

#include "ui/gbk_text.h"
#include "ui/window_texts.h"

namespace vumbrel::ui {

// Any other reason, such as a middle click, maps to 0, and the constructor does not emit it.
int trayEventCode(QSystemTrayIcon::ActivationReason reason) {
  switch (reason) {
    case QSystemTrayIcon::Trigger:
      return 1;
    case QSystemTrayIcon::DoubleClick:
      return 2;
    case QSystemTrayIcon::Context:
      return 3;
    default:
      return 0;
  }
}

TrayIcon::TrayIcon(QObject* parent) : QObject(parent), icon_(new QSystemTrayIcon(this)) {
  // kTrayIconId is kept as a dynamic property on the icon object.
  icon_->setProperty("trayId", QVariant(kTrayIconId));
  connect(icon_, &QSystemTrayIcon::activated, this,
          [this](QSystemTrayIcon::ActivationReason reason) {
            // A code of 0 is falsy, so unmapped activations emit no trayEvent.
            if (const int code = trayEventCode(reason)) emit trayEvent(code);
          });
}

void TrayIcon::add(const QIcon& icon, const QString& tooltip) {
  icon_->setIcon(icon);
  // The tooltip is converted to GBK and cut to kTrayTipBytes bytes, then decoded back, so the text
  // shown fits that byte limit.
  icon_->setToolTip(fromGbk(cutGbk(toGbk(tooltip), kTrayTipBytes)));
  // Without a tray this shows nothing until one appears.
  icon_->show();
  // added_ records whether add or remove was called last, whether or not a tray is present.
  added_ = true;
}

void TrayIcon::remove() {
  icon_->hide();
  added_ = false;
}

}  // namespace vumbrel::ui
