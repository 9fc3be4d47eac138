/*
 * Rechecks a condition between 10 ms event-loop waits, testing it before the deadline even when
 * the timeout is zero.
 */
#include "GuiWait.h"

#include <QDeadlineTimer>
#include <QTest>

bool WaitUntil(const std::function<bool()>& condition, int timeoutMs) {
    QDeadlineTimer deadline(timeoutMs);
    while (!condition()) {
        if (deadline.hasExpired()) {
            return false;
        }
        QTest::qWait(10);
    }
    return true;
}
