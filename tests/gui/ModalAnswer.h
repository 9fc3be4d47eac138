#pragma once
// Answering modal dialogs and typing into windows with real key events, for
// GUI tests that run the window system's event routing in-process.

#include <QPointer>
#include <QString>
#include <QTimer>
#include <QWidget>
#include <cstddef>
#include <functional>
#include <vector>

class QWindow;

// The result a dialog is closed with when its answer left it open.
inline constexpr int kLeftOpen = 77;

// Answers to the modal dialogs the code under test opens, the one way GUI
// tests answer them. Each answer waits for the next modal dialog of its type
// and runs inside that dialog's own event loop once the dialog is the active
// window. Several answers may wait at once (a confirmation, then a result);
// the first one waiting for the open dialog's type takes it. Looked for every
// 10 ms, so a dialog that opens after work that runs no event loop (a card
// run) is found as well as one opened at once.
//
// The test fails, and nothing hangs, when an answer leaves its dialog open
// (closed with kLeftOpen), when a modal dialog opens that no waiting answer
// is for (closed the same way), and when answers still wait as the object
// goes: the dialog they were for never opened. Drop() forgets the waiting
// answers quietly, for answers kept ready in case a dialog opens.
class ModalAnswers {
  public:
    ModalAnswers();
    ~ModalAnswers();
    ModalAnswers(const ModalAnswers&) = delete;
    ModalAnswers& operator=(const ModalAnswers&) = delete;

    template <typename Dialog>
    void Next(std::function<void(Dialog*)> answer) {
        Add({[](QWidget* modal) { return qobject_cast<Dialog*>(modal) != nullptr; },
             [answer = std::move(answer)](QWidget* modal) {
                 answer(qobject_cast<Dialog*>(modal));
             }});
    }
    void Drop();
    std::size_t Waiting() const { return waiting.size(); }

  private:
    struct Answer {
        std::function<bool(QWidget*)> takes;
        std::function<void(QWidget*)> run;
    };
    void Add(Answer answer);
    void Look();
    void Run(QWidget* modal, const Answer& answer);

    QTimer timer;
    std::vector<Answer> waiting;
    // Dialogs whose answer runs now: looking again from inside their event
    // loop must not answer them twice.
    std::vector<QPointer<QWidget>> answering;
};

// Each character of `text` as a key press and release sent to `window`, which
// routes it to its focus widget; letters outside Latin-1 get their Unicode
// key code, as a national keyboard layout gives them.
void TypeText(QWindow* window, const QString& text);
