#include "HelpForm.h"

#include <QFile>
#include <QTextEdit>

#include "RtfReader.h"
#include "ScreenPlacement.h"

// The resource lives in a static library; this pulls it into the program. The
// registration function is global, so this one must be too.
static void InitManualResource() {
    Q_INIT_RESOURCE(manual);
}

THelpDlg::THelpDlg(QWidget* parent) : QDialog(parent) {
    setWindowTitle(QStringLiteral("Допомога"));
    setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowMaximizeButtonHint | Qt::WindowCloseButtonHint);
    resize(579, 259);
    setMinimumSize(kHelpMinWidth, kHelpMinHeight);
    setSizeGripEnabled(false);

    RichEdit1 = new QTextEdit(this);
    RichEdit1->setGeometry(3, 4, 577, 262);
    RichEdit1->setReadOnly(true);
    RichEdit1->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    RichEdit1->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    QFont font(QStringLiteral("Liberation Sans"));
    font.setFamilies({QStringLiteral("Liberation Sans"), QStringLiteral("Arial")});
    font.setPixelSize(11);
    RichEdit1->setFont(font);
    QPalette face = RichEdit1->palette();
    for (QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
        face.setColor(group, QPalette::Base, face.color(group, QPalette::Window));
        face.setColor(group, QPalette::Text, Qt::black);
    }
    RichEdit1->setPalette(face);

    FormCreate();
    FormResize();
}

void THelpDlg::FormCreate() {
    InitManualResource();
    QFile manual(QStringLiteral(":/HELPTXT"));
    if (!manual.open(QIODevice::ReadOnly)) {
        return;
    }
    ReadRtf(manual.readAll(), *RichEdit1->document());
    RichEdit1->moveCursor(QTextCursor::Start);  // the manual opens at its beginning
    ++loadCount;
}

void THelpDlg::FormResize() {
    RichEdit1->setGeometry(3, 4, width() - 6, height() - 8);
    RichEdit1->viewport()->update();
}

void THelpDlg::setVisible(bool visible) {
    if (visible && !isVisible()) {
        create();  // the platform window, whose frame margins some platforms know before showing
        KeepWithinScreen(*this);
    }
    QDialog::setVisible(visible);
}

void THelpDlg::resizeEvent(QResizeEvent* event) {
    QDialog::resizeEvent(event);
    FormResize();
}
