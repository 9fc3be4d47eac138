// TForm1: the PIN field with its placeholder, the unblock-code field and its
// switch. Both code fields take typed characters below code 128 only; pasted
// text is not filtered.
#include <QCheckBox>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMouseEvent>

#include "FieldTextWipe.h"
#include "MainDi.h"
#include "TokenRun.h"
#include "UnblockCode.h"
#include "Wipe.h"

namespace {

constexpr char16_t kFirstDroppedCode = 128;

// The character a key press types: the first one that is dropped if any is,
// so that a surrogate pair or a composed sequence counts as one character.
char16_t TypedCharacter(const QString& text) {
    for (QChar c : text) {
        if (c.unicode() >= kFirstDroppedCode) {
            return c.unicode();
        }
    }
    return text.at(0).unicode();
}

}  // namespace

void TForm1::EdPINKeyPress(QObject* origin, char16_t& key) {
    if (origin != nullptr && key >= kFirstDroppedCode) {
        key = 0;
    }
    if (firstPinKey) {
        // Cleared before the typed character goes in, so that it becomes the
        // first character of the PIN.
        SetFieldTextWiping(EdPIN, QString());
        EdPIN->setMaxLength(kCodeFieldLimit);
        EdPIN->setPalette(QPalette());
        QFont font = EdPIN->font();
        if (font.bold() || font.italic() || font.underline() || font.strikeOut()) {
            font.setBold(false);
            font.setItalic(false);
            font.setUnderline(false);
            font.setStrikeOut(false);
            EdPIN->setFont(font);
        }
        firstPinKey = false;
    }
}

void TForm1::EdPINKeyDown(QObject* /*origin*/, int key, Qt::KeyboardModifiers /*shift*/) {
    if (key == Qt::Key_Delete) {
        char16_t none = 0;
        EdPINKeyPress(nullptr, none);
    }
}

void TForm1::EdPINMouseDown(QObject* /*origin*/, Qt::MouseButton button,
                            Qt::KeyboardModifiers /*shift*/, int /*x*/, int /*y*/) {
    if (firstPinKey && button == Qt::LeftButton) {
        char16_t none = 0;
        EdPINKeyPress(nullptr, none);
    }
}

void TForm1::EdPUKKeyPress(QObject* origin, char16_t& key) {
    if (origin != nullptr && key >= kFirstDroppedCode) {
        key = 0;
    }
}

bool TForm1::eventFilter(QObject* watched, QEvent* e) {
    QLineEdit* field = watched == EdPIN ? EdPIN : watched == EdPUK ? EdPUK : nullptr;
    if (field != nullptr) {
        switch (e->type()) {
            case QEvent::KeyPress:
                return FilterCodeFieldKey(field, static_cast<QKeyEvent*>(e));
            case QEvent::InputMethod:
                FilterCodeFieldInput(field, static_cast<QInputMethodEvent*>(e));
                break;
            case QEvent::MouseButtonPress:
                if (field == EdPIN) {
                    auto* mouse = static_cast<QMouseEvent*>(e);
                    const QPoint at = mouse->position().toPoint();
                    EdPINMouseDown(field, mouse->button(), mouse->modifiers(), at.x(), at.y());
                }
                break;
            default:
                break;
        }
    }
    return QMainWindow::eventFilter(watched, e);
}

// A key goes down, then, when it types a character, that character is pressed.
// True when the character is dropped: the field never sees the key.
bool TForm1::FilterCodeFieldKey(QLineEdit* field, QKeyEvent* e) {
    if (field == EdPIN) {
        EdPINKeyDown(field, e->key(), e->modifiers());
    }
    // Tab moves the focus between the window's controls; the field gets no character.
    if (e->text().isEmpty() || e->key() == Qt::Key_Tab || e->key() == Qt::Key_Backtab) {
        return false;
    }
    char16_t key = TypedCharacter(e->text());
    if (field == EdPIN) {
        EdPINKeyPress(field, key);
    } else {
        EdPUKKeyPress(field, key);
    }
    return key == 0;
}

// Text committed by an input method is typed text too: each character passes
// the key press handler, and dropped ones are taken out of the text.
void TForm1::FilterCodeFieldInput(QLineEdit* field, QInputMethodEvent* e) {
    const QString committed = e->commitString();
    if (committed.isEmpty()) {
        return;
    }
    QString kept;
    for (QChar c : committed) {
        char16_t key = c.unicode();
        if (field == EdPIN) {
            EdPINKeyPress(field, key);
        } else {
            EdPUKKeyPress(field, key);
        }
        if (key != 0) {
            kept.append(QChar(key));
        }
    }
    if (kept != committed) {
        e->setCommitString(kept, e->replacementStart(), e->replacementLength());
    }
}

void TForm1::CbUsePukClick() {
    UpdatePukField();
}

void TForm1::UpdatePukField() {
    if (!CbUsePuk->isChecked()) {
        EdPUK->setEnabled(false);
        SetTextBeyondLimit(EdPUK, QString::fromUtf8(kUnusedUnblockCodeNote), kCodeFieldLimit);
        return;
    }
    if (modeCR) {
        EdPUK->setEnabled(false);
        SetTextBeyondLimit(EdPUK, QStringLiteral("<Адмініистративний>"), kCodeFieldLimit);
    } else if (!EdPUK->isEnabled()) {
        std::string code = GenerateUnblockCode();
        EdPUK->setMaxLength(kCodeFieldLimit);
        EdPUK->setText(QString::fromStdString(code));
        SecureWipe(code);
        EdPUK->setEnabled(true);
    }
}
