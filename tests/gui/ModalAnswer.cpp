#include "ModalAnswer.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDialog>
#include <QTest>
#include <QTimer>
#include <QWindow>

void AnswerNextModal(std::function<void(QWidget* modal)> answer) {
    QTimer::singleShot(0, qApp, [answer = std::move(answer)] {
        QWidget* modal = QApplication::activeModalWidget();
        if (modal == nullptr) {
            ADD_FAILURE() << "no modal dialog opened";
            return;
        }
        if (QTest::qWaitForWindowActive(modal)) {
            answer(modal);
        } else {
            ADD_FAILURE() << "the modal dialog never became active";
        }
        if (modal->isVisible()) {
            ADD_FAILURE() << "the dialog is still open";
            if (auto* dialog = qobject_cast<QDialog*>(modal)) {
                dialog->done(kLeftOpen);
            } else {
                modal->close();
            }
        }
    });
}

void TypeText(QWindow* window, const QString& text) {
    for (QChar c : text) {
        const auto key = static_cast<Qt::Key>(c.toUpper().unicode());
        QTest::sendKeyEvent(QTest::Click, window, key, QString(c), Qt::NoModifier);
    }
}
