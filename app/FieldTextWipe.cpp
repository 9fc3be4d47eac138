#include "FieldTextWipe.h"

#include <QLineEdit>

#include "Wipe.h"

void WipeIfSoleOwner(QString& text) {
    // data() on a string that is not shared does not detach: it is the buffer.
    if (!text.isEmpty() && text.isDetached()) {
        SecureWipe(text.data(), static_cast<std::size_t>(text.size()) * sizeof(QChar));
    }
    text = QString();
}

void ChangeFieldWiping(QLineEdit* field, const std::function<void()>& change) {
    QString text = field->text();
    QString shown = field->displayText();
    change();
    WipeIfSoleOwner(text);
    WipeIfSoleOwner(shown);
}

void SetFieldTextWiping(QLineEdit* field, const QString& text) {
    ChangeFieldWiping(field, [&] { field->setText(text); });
}

void ClearFieldUndo(QLineEdit* field) {
    const int cursor = field->cursorPosition();
    // Setting the text anew is the one public way to drop the history;
    // setMaxLength does so with the text the field has.
    ChangeFieldWiping(field, [&] { field->setMaxLength(field->maxLength()); });
    field->setCursorPosition(cursor);
}
