// How the device tools' handlers send: a request the link cannot send ends the
// handler's operation there, and never leaves the handler as an exception.
#pragma once

#include <QString>
#include <functional>

class Prompts;
class QWidget;

// A request of the user's: one that cannot be sent is shown in "API Error",
// what_failed and the link's text. True when it was sent.
bool send_or_report(Prompts &prompts, QWidget *parent, const std::function<void()> &send,
                    const QString &what_failed = QStringLiteral("The request could not be sent"));
// A poll: one that cannot be sent is a diagnostic only (the link reports a
// broken link itself). True when it was sent.
bool send_or_note(const char *what, const std::function<void()> &send);
