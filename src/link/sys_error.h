// Text of a system error number, for the messages that pass it on.
#pragma once

#include <QString>

// The platform's text for err (an errno value), in the locale's encoding.
QString errno_text(int err);
