/*
 * Copies strerror's text at once, since a later call may overwrite it.
 */
#include "link/sys_error.h"

#include <cstring>

QString errno_text(int err)
{
    return QString::fromLocal8Bit(std::strerror(err));
}
