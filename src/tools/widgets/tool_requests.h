// How the device tools' handlers send: a request the link cannot send ends the
// handler's operation there, and never leaves the handler as an exception.
#pragma once

#include <functional>

class Prompts;
class QWidget;

// A request of the user's: one that cannot be sent is shown in "API Error".
// True when it was sent.
bool send_or_report(Prompts &prompts, QWidget *parent, const std::function<void()> &send);
// A poll: one that cannot be sent is a diagnostic only (the link reports a
// broken link itself). True when it was sent.
bool send_or_note(const char *what, const std::function<void()> &send);
