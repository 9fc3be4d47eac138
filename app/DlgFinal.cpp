#include "DlgFinal.h"

#include <QEvent>
#include <QFontMetricsF>
#include <QFrame>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStyle>
#include <algorithm>
#include <cmath>

#include "FieldTextWipe.h"

namespace {

constexpr char16_t kEscape = 27;

// The layout as drawn; the code fields and what holds them grow from it.
constexpr int kDrawnWidth = 374;
constexpr int kHeight = 160;
constexpr QRect kDrawnBevel(8, 8, 363, 106);
constexpr int kFieldX = 300;
constexpr int kDrawnFieldWidth = 66;
constexpr int kFieldHeight = 14;
constexpr QPoint kDrawnOkPosition(125, 124);

// A PIN or an unblock code has at most eight characters.
constexpr int kCodeLength = 8;
// QLineEdit keeps this many pixels free on either side of its text.
constexpr int kLineEditTextMargin = 2;

// The width a code field needs to show kCodeLength of the widest printable
// ASCII characters whole. QLineEdit scrolls its text, hiding the end of the
// code, once the text and a pixel for the cursor need more than its contents
// less its own margins, the text margins and the frame.
int CodeFieldWidth(const QLineEdit& field) {
    const QFontMetricsF metrics(field.font());
    qreal widest = 0;
    for (char16_t c = 0x20; c <= 0x7E; ++c) {
        widest = std::max(widest, metrics.horizontalAdvance(QChar(c)));
    }
    const QMargins text = field.textMargins();
    const int frame =
        field.hasFrame() ? field.style()->pixelMetric(QStyle::PM_DefaultFrameWidth, nullptr, &field)
                         : 0;
    return static_cast<int>(std::ceil(widest * kCodeLength)) + 1 + 2 * kLineEditTextMargin +
           text.left() + text.right() + 2 * frame;
}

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
    field->setGeometry(x, y, kDrawnFieldWidth, kFieldHeight);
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
    // A dialog border: the client area keeps its size (LayOutCodeFields). With
    // no parent the dialog opens centred on the screen.
    setFixedSize(kDrawnWidth, kHeight);

    Bevel1 = new QFrame(this);
    Bevel1->setFrameStyle(QFrame::Box | QFrame::Sunken);
    Bevel1->setGeometry(kDrawnBevel);

    Label1 = MakeLabel(this, QStringLiteral("Операція завершена успішно"), 12, 16);
    Label2 = MakeLabel(this, QStringLiteral("Встановлено нове значення ПІН-кода: "), 12, 40);
    Label3 =
        MakeLabel(this, QStringLiteral("Встановлено нове значення Кода розблокування: "), 12, 56);
    Label6 = MakeLabel(
        this, QStringLiteral("Запам'ятайте ці значення або збережіть в надійному місці"), 12, 80);

    OKBtn = new QPushButton(QStringLiteral("OK"), this);
    OKBtn->setGeometry(QRect(kDrawnOkPosition, QSize(103, 25)));
    OKBtn->setDefault(true);
    connect(OKBtn, &QPushButton::clicked, this, &QDialog::accept);

    EdPin = MakeCodeField(this, kFieldX, 40);
    EdPuk = MakeCodeField(this, kFieldX, 55);
    LayOutCodeFields();

    for (QWidget* child : {static_cast<QWidget*>(OKBtn), static_cast<QWidget*>(EdPin),
                           static_cast<QWidget*>(EdPuk)}) {
        child->installEventFilter(this);
    }
}

void TFinalDlg::LayOutCodeFields() {
    const int width = std::max(kDrawnFieldWidth, CodeFieldWidth(*EdPin));
    EdPin->resize(width, kFieldHeight);
    EdPuk->resize(width, kFieldHeight);
    // The bevel keeps its room beside the fields and the dialog its room beside
    // the bevel; the OK button stays in the middle of what it was drawn in.
    const int extra = width - kDrawnFieldWidth;
    Bevel1->resize(kDrawnBevel.width() + extra, kDrawnBevel.height());
    OKBtn->move(kDrawnOkPosition.x() + extra / 2, kDrawnOkPosition.y());
    setFixedSize(kDrawnWidth + extra, kHeight);
}

void TFinalDlg::changeEvent(QEvent* event) {
    QDialog::changeEvent(event);
    if (event->type() == QEvent::FontChange && EdPin != nullptr) {
        LayOutCodeFields();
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
