// SPDX-License-Identifier: MIT
#pragma once

// A timer's expiry without the wait: what its timeout runs runs now, through the connections the program made, so
// that a test of a time-out proves the wiring in milliseconds instead of sleeping for the period.

#include <QMetaObject>
#include <QTimer>

// False, and nothing runs, when the timer is not armed: an expiry could not have come.
inline bool Expire(QTimer* timer) {
    if (timer == nullptr || !timer->isActive())
        return false;
    // As at a real expiry, a single-shot timer is stopped before its handlers run; a repeating one goes on.
    if (timer->isSingleShot())
        timer->stop();
    return QMetaObject::invokeMethod(timer, "timeout", Qt::DirectConnection);
}
