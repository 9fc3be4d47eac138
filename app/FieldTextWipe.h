#pragma once
// Changing the text of an entry field that held a code, so that the buffers
// the field lets go of are overwritten instead of merely freed. A line edit
// keeps its text and, separately, the text it lays out for display; both are
// implicitly shared strings that we can reach as long as we hold a reference:
// once the field has dropped its own, ours is the last one and its buffer can
// be wiped in place. A buffer someone else still shares is left alone.

#include <QString>
#include <functional>

class QLineEdit;

// Runs `change` on `field`, then wipes the buffers of the text and the display
// text the field had before, where nothing shares them any more.
void ChangeFieldWiping(QLineEdit* field, const std::function<void()>& change);

// setText through ChangeFieldWiping.
void SetFieldTextWiping(QLineEdit* field, const QString& text);

// Forgets the field's undo history (the text stays, the cursor where it was),
// so that a code replaced or cleared cannot be brought back with Ctrl+Z.
void ClearFieldUndo(QLineEdit* field);

// Overwrites the characters of `text` when it is the only holder of its buffer.
void WipeIfSoleOwner(QString& text);
