/*
 * Answers modal dialogs from a polling timer. Add() queues an answer and starts the timer; on a
 * tick, Look() offers the active modal widget to the waiting answers in order, and Run() carries
 * out the first that takes it. The timer stops once the queue is empty.
 */
#include "ModalAnswer.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDialog>
#include <QTest>
#include <QWindow>
#include <algorithm>

namespace {

constexpr int kLookIntervalMs = 10;

// Closes a dialog that should have been closed by now, so that the code that
// opened it goes on.
void CloseLeftOpen(QWidget* modal) {
    if (auto* dialog = qobject_cast<QDialog*>(modal)) {
        dialog->done(kLeftOpen);
    } else {
        modal->close();
    }
}

}  // namespace

ModalAnswers::ModalAnswers() {
    timer.setInterval(kLookIntervalMs);
    QObject::connect(&timer, &QTimer::timeout, [this] { Look(); });
}

ModalAnswers::~ModalAnswers() {
    if (!waiting.empty()) {
        ADD_FAILURE() << waiting.size() << " answer(s) still waiting: their dialog never opened";
    }
}

void ModalAnswers::Drop() {
    waiting.clear();
    timer.stop();
}

void ModalAnswers::Add(Answer answer) {
    waiting.push_back(std::move(answer));
    timer.start();
}

void ModalAnswers::Look() {
    QWidget* modal = QApplication::activeModalWidget();
    // Run() processes events, so ticks also arrive while an answer is running. The dialog being
    // answered is skipped, but another one opened on top of it can still be matched.
    if (modal == nullptr || !modal->isVisible() ||
        std::find(answering.begin(), answering.end(), modal) != answering.end()) {
        return;
    }
    auto taker = std::find_if(waiting.begin(), waiting.end(),
                              [modal](const Answer& a) { return a.takes(modal); });
    if (taker == waiting.end()) {
        ADD_FAILURE() << "a modal " << modal->metaObject()->className()
                      << " opened that no answer waits for";
        CloseLeftOpen(modal);
        return;
    }
    // Moved out of the queue before it runs, because an answer may itself add or drop answers and
    // so invalidate references into the vector.
    const Answer answer = std::move(*taker);
    waiting.erase(taker);
    if (waiting.empty()) {
        timer.stop();
    }
    Run(modal, answer);
}

void ModalAnswers::Run(QWidget* modal, const Answer& answer) {
    // Becomes null if the dialog is deleted during its answer, so the check afterwards never
    // touches a destroyed widget.
    QPointer<QWidget> dialog(modal);
    answering.push_back(dialog);
    if (QTest::qWaitForWindowActive(modal)) {
        answer.run(modal);
    } else {
        ADD_FAILURE() << "the modal dialog never became active";
    }
    if (dialog && dialog->isVisible()) {
        ADD_FAILURE() << "the answer left its dialog open";
        CloseLeftOpen(dialog);
    }
    // Nested runs finish innermost first, so the last entry is this run's own.
    answering.pop_back();
}

void TypeText(QWindow* window, const QString& text) {
    for (QChar c : text) {
        // For 'a' the key code is 0x41, Qt::Key_A, while the text sent stays "a".
        const auto key = static_cast<Qt::Key>(c.toUpper().unicode());
        QTest::sendKeyEvent(QTest::Click, window, key, QString(c), Qt::NoModifier);
    }
}
