#include "DlgConfirm1.h"

#include <QFrame>
#include <QLabel>
#include <QPushButton>

TConfirm1Dlg::TConfirm1Dlg(QWidget* parent) : QDialog(parent) {
    setWindowTitle(QStringLiteral("Початкова ініціалізація"));
    // A dialog border: the client area keeps its size. With no parent the
    // dialog opens centred on the screen.
    setFixedSize(334, 199);

    Bevel1 = new QFrame(this);
    Bevel1->setFrameStyle(QFrame::Box | QFrame::Sunken);
    Bevel1->setGeometry(5, 6, 324, 147);

    Label1 = new QLabel(QStringLiteral("Увага!"), this);
    QFont warning = Label1->font();
    warning.setFamilies({QStringLiteral("Liberation Sans"), QStringLiteral("Arial")});
    warning.setPixelSize(19);
    Label1->setFont(warning);
    QPalette maroon = Label1->palette();
    maroon.setColor(QPalette::WindowText, QColor(0x80, 0x00, 0x00));
    Label1->setPalette(maroon);
    // The label is as large as its text, from the given top-left corner.
    Label1->move(120, 18);
    Label1->resize(Label1->sizeHint().expandedTo(QSize(54, 22)));

    LabelMsg = new QLabel(this);
    LabelMsg->setGeometry(13, 53, 313, 91);
    LabelMsg->setWordWrap(true);
    LabelMsg->setAlignment(Qt::AlignLeft | Qt::AlignTop);

    OKBtn = new QPushButton(QStringLiteral("Підтверджую"), this);
    OKBtn->setGeometry(104, 164, 106, 25);
    connect(OKBtn, &QPushButton::clicked, this, &QDialog::accept);

    CancelBtn = new QPushButton(QStringLiteral("Відмінити"), this);
    CancelBtn->setGeometry(223, 164, 106, 25);
    CancelBtn->setDefault(true);
    connect(CancelBtn, &QPushButton::clicked, this, &QDialog::reject);

    QWidget::setTabOrder(OKBtn, CancelBtn);
}

QString TConfirm1Dlg::WarningText() {
    return QStringLiteral(
        "Ініціалізація призведе до повного знищення поточних\r\n"
        "ключів і даних, що зберігаються на носії.\r\n"
        "\r\n"
        "Після ініціалізації знадобиться знову згенерувати\r\n"
        "ключі ЕЦП і отримати сертифікат в Центрі сертифікації.");
}

bool TConfirm1Dlg::Execute() {
    CancelBtn->setFocus();
    LabelMsg->setText(WarningText());
    // Esc and the close box reject the dialog, as the cancel button does.
    return exec() == QDialog::Accepted;
}
