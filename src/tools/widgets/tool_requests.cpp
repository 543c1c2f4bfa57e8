/*
 * Runs a send callback and turns a std::exception from it into a false result, with a warning box
 * or a line on stderr.
 */
#include "tools/widgets/tool_requests.h"

#include <QString>
#include <cstdio>
#include <exception>

#include "kit/prompts.h"

bool send_or_report(Prompts &prompts, QWidget *parent, const std::function<void()> &send, const QString &what_failed)
{
    try {
        send();
        return true;
    } catch (const std::exception &e) {
        // The two-argument arg() fills both places in one pass, so a "%2" inside what_failed stays
        // plain text.
        prompts.warning(parent, QStringLiteral("API Error"),
                        QStringLiteral("%1: %2").arg(what_failed, QString::fromUtf8(e.what())));
        return false;
    }
}

bool send_or_note(const char *what, const std::function<void()> &send)
{
    try {
        send();
        return true;
    } catch (const std::exception &e) {
        std::fprintf(stderr, "%s not sent: %s\n", what, e.what());
        return false;
    }
}
