// What assistive technology learns about the main window's entries, read
// through Qt's accessibility interface: each entry is named after the label
// beside it, and the labels keep the texts the operator sees.
#include <gtest/gtest.h>

#include <QAccessible>
#include <QComboBox>
#include <QLabel>

#include "FakePCSC.h"
#include "MainDi.h"
#include "TForm1TestAccess.h"

namespace {

// Qt names a combo box on Unix by its current item (by its label only while
// nothing is selected); screen readers there take the label from the
// labelled-by relation.
#ifdef Q_OS_UNIX
constexpr bool kComboNamedByItem = true;
#else
constexpr bool kComboNamedByItem = false;
#endif

struct LabelledEntry {
    const char* entry;
    const char* label;
    QString text;  // the label's visible text
};

TEST(AccessibilityTest, EveryEntryIsNamedAfterItsLabel) {
    FakePCSC oneReader;
    oneReader.SetReader("Reader A", SCARD_STATE_EMPTY);
    TForm1::Settings settings;
    settings.api = &oneReader;
    settings.watchReaders = false;
    settings.useCommandLine = false;
    TForm1 form(settings);
    const TForm1TestAccess view(form);
    form.FillDeviceList();
    view.CbDev()->setCurrentIndex(0);

    const LabelledEntry entries[] = {
        {"CbDev", "Label2", "Пристрій:"},
        {"EdUserInfo", "Label6", "Нова назва:"},
        {"EdPIN", "Label3", "Новий ПІН-код:"},
        {"CbUsePuk", "Label5", "Активувати Код розблокування:"},
        {"EdPUK", "Label4", "Новий Код розблокування:"},
    };
    for (const LabelledEntry& c : entries) {
        SCOPED_TRACE(c.entry);
        QWidget* entry = view.Control<QWidget>(c.entry);
        EXPECT_EQ(view.Control<QLabel>(c.label)->text(), c.text);

        QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(entry);
        ASSERT_NE(accessible, nullptr);
        const auto labels = accessible->relations(QAccessible::Label);
        ASSERT_EQ(labels.size(), 1);
        EXPECT_EQ(labels[0].first->text(QAccessible::Name), c.text);
        if (kComboNamedByItem && qobject_cast<QComboBox*>(entry) != nullptr) {
            EXPECT_EQ(accessible->text(QAccessible::Name), "Reader A");
        } else {
            EXPECT_EQ(accessible->text(QAccessible::Name), c.text);
        }
    }
}

}  // namespace
