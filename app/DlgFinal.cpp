#include "DlgFinal.h"

#include <QFrame>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include "FieldTextWipe.h"

namespace {

constexpr char16_t kEscape = 27;

QLabel* MakeLabel(QWidget* parent, const QString& text, int x, int y) {
    auto* label = new QLabel(text, parent);
    label->move(x, y);
    label->adjustSize();
    return label;
}

// A code the operator may select and copy but not change; it looks like part
// of the dialog's face and is not reached by Tab.
QLineEdit* MakeCodeField(QWidget* parent, int x, int y) {
    auto* field = new QLineEdit(parent);
    field->setGeometry(x, y, 66, 14);
    field->setReadOnly(true);
    field->setFrame(false);
    field->setFocusPolicy(Qt::ClickFocus);
    field->setTextMargins(0, 0, 0, 0);
    QPalette face = field->palette();
    for (QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
        face.setColor(group, QPalette::Base, face.color(group, QPalette::Window));
    }
    field->setPalette(face);
    return field;
}

}  // namespace

TFinalDlg::TFinalDlg(QWidget* parent) : QDialog(parent) {
    setWindowTitle(QStringLiteral("Початкова ініціалізація"));
    // A dialog border: the client area keeps its size. With no parent the
    // dialog opens centred on the screen.
    setFixedSize(374, 160);

    Bevel1 = new QFrame(this);
    Bevel1->setFrameStyle(QFrame::Box | QFrame::Sunken);
    Bevel1->setGeometry(8, 8, 363, 106);

    Label1 = MakeLabel(this, QStringLiteral("Операція завершена успішно"), 12, 16);
    Label2 = MakeLabel(this, QStringLiteral("Встановлено нове значення ПІН-кода: "), 12, 40);
    Label3 =
        MakeLabel(this, QStringLiteral("Встановлено нове значення Кода розблокування: "), 12, 56);
    Label6 = MakeLabel(
        this, QStringLiteral("Запам'ятайте ці значення або збережіть в надійному місці"), 12, 80);

    OKBtn = new QPushButton(QStringLiteral("OK"), this);
    OKBtn->setGeometry(125, 124, 103, 25);
    OKBtn->setDefault(true);
    connect(OKBtn, &QPushButton::clicked, this, &QDialog::accept);

    EdPin = MakeCodeField(this, 300, 40);
    EdPuk = MakeCodeField(this, 300, 55);

    for (QWidget* child : {static_cast<QWidget*>(OKBtn), static_cast<QWidget*>(EdPin),
                           static_cast<QWidget*>(EdPuk)}) {
        child->installEventFilter(this);
    }
}

void TFinalDlg::Execute(const QString& pin, const QString& puk) {
    OKBtn->setFocus();
    EdPin->setText(pin);
    EdPin->setCursorPosition(0);
    const bool noCode = puk.startsWith(u'<') && puk.endsWith(u'>');
    EdPuk->setText(noCode ? QStringLiteral("-") : puk);
    EdPuk->setCursorPosition(0);
    EdPuk->setEnabled(!noCode);
    exec();
    // The codes stay on screen only while the dialog is open, and what the
    // fields laid out for display is overwritten, not just freed.
    SetFieldTextWiping(EdPin, QString());
    SetFieldTextWiping(EdPuk, QString());
}

void TFinalDlg::FormKeyPress(QObject* /*sender*/, char16_t& key) {
    if (key == kEscape) {
        key = 0;
        reject();
    }
}

bool TFinalDlg::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::KeyPress) {
        const QString text = static_cast<QKeyEvent*>(event)->text();
        if (!text.isEmpty()) {
            char16_t key = text.at(0).unicode();
            FormKeyPress(watched, key);
            if (key == 0) {
                return true;
            }
        }
    }
    return QDialog::eventFilter(watched, event);
}

void TFinalDlg::keyPressEvent(QKeyEvent* event) {
    if (!event->text().isEmpty()) {
        char16_t key = event->text().at(0).unicode();
        FormKeyPress(this, key);
        if (key == 0) {
            return;
        }
    }
    QDialog::keyPressEvent(event);
}
