// Requests of the key manager's handlers and timers: a send that fails ends
// there, as a developer diagnostic on standard output (the link reports a
// broken link to the user itself). The text names the request, never its bytes.
#pragma once

#include <QString>
#include <cstdio>
#include <exception>

template <class F>
void send_or_diag(const char *what, F &&send)
{
    try {
        send();
    } catch (const std::exception &e) {
        std::printf("%s not sent: %s\n", what, e.what());
        std::fflush(stdout);
    }
}
