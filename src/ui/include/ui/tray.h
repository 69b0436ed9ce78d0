// SPDX-License-Identifier: MIT
#pragma once

#include <QIcon>
#include <QObject>
#include <QSystemTrayIcon>
#include <functional>

namespace vumbrel::ui {

// The tray event code of a tray activation: 1 left click (released),
// 2 double click, 3 right click or context key; 0 for anything else, which
// raises no tray event.
int trayEventCode(QSystemTrayIcon::ActivationReason reason);

// The window's one icon in the notification area (identifier 100). Where the
// desktop has no tray the icon never shows and no event comes; Qt shows it
// once a tray appears.
class TrayIcon : public QObject {
  Q_OBJECT
 public:
  explicit TrayIcon(QObject* parent = nullptr);

  // Adds the icon with its picture and tooltip (cut to 62 GBK bytes).
  void add(const QIcon& icon, const QString& tooltip);
  void remove();
  bool added() const { return added_; }
  // Whether the icon is really in a tray now: added, and the desktop has a
  // tray. Only then may the window hide itself, since the tray is the way back.
  bool shown() const { return added_ && available_(); }
  // How shown() learns that the desktop has a tray (Qt's own probe unless a
  // test sets another).
  void setTrayProbe(std::function<bool()> available) { available_ = std::move(available); }
  QSystemTrayIcon* icon() const { return icon_; }

 signals:
  void trayEvent(int code);

 private:
  QSystemTrayIcon* icon_;
  bool added_ = false;
  std::function<bool()> available_ = &QSystemTrayIcon::isSystemTrayAvailable;
};

}  // namespace vumbrel::ui
