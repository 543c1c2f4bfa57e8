// Two small commands of the main window: reboot the attached device, and the
// about box.
#pragma once

#include <QPixmap>
#include <QString>
#include <functional>

class APIMonitor;
class Prompts;
class QWidget;

// After the user confirms: tells the device to reboot, waits wait_ms (the
// device takes the request before the link goes) and calls disconnect. The
// device may end the link itself meanwhile; that is not reported.
void on_reboot(QWidget *window, APIMonitor &api, Prompts &prompts, int wait_ms,
               const std::function<void()> &disconnect);

// The about box, without parent: title "About <name>", the text, the logo unscaled.
void show_about(const QString &app_name, const QString &text, const QPixmap &logo);
