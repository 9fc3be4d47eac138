#pragma once
// Answering modal dialogs and typing into windows with real key events, for
// GUI tests that run the window system's event routing in-process.

#include <QString>
#include <functional>

class QWidget;
class QWindow;

// Runs `answer` inside the modal loop of the dialog that opens next, once that
// dialog is the active window. A dialog that `answer` leaves open is closed
// with the result kLeftOpen and the test fails, so no test hangs.
inline constexpr int kLeftOpen = 77;
void AnswerNextModal(std::function<void(QWidget* modal)> answer);

// Each character of `text` as a key press and release sent to `window`, which
// routes it to its focus widget; letters outside Latin-1 get their Unicode
// key code, as a national keyboard layout gives them.
void TypeText(QWindow* window, const QString& text);
