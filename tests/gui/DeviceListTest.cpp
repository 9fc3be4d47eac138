// The device list, token recognition and presence polling of the main window,
// against the real PC/SC service with virtual readers and simulated tokens.
#include <gtest/gtest.h>

#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <memory>
#include <optional>

#include "Bench.h"
#include "GuiWait.h"
#include "MainDi.h"

namespace {

using bench::kReaderA0;
using bench::kReaderA1;
using bench::kReaderB0;

class DeviceListTest : public testing::Test {
  protected:
    void StartService(const char* config) { pcscd.Start(bench::ConfigDir(config)); }

    std::unique_ptr<TForm1> ShowForm() {
        TForm1::Settings settings;
        settings.useCommandLine = false;
        auto form = std::make_unique<TForm1>(settings);
        form->SetMessageSink([](TForm1::MessageKind, const QString& text) {
            ADD_FAILURE() << "unexpected message: " << text.toStdString();
        });
        form->show();
        return form;
    }

    static QStringList Items(const TForm1& form) {
        QStringList items;
        for (int i = 0; i < form.CbDev->count(); ++i) {
            items << form.CbDev->itemText(i);
        }
        return items;
    }

    static QStringList Names(std::initializer_list<const char*> names) {
        QStringList list;
        for (const char* name : names) {
            list << QString::fromUtf8(name);
        }
        return list;
    }

    // The operator picks a reader in the list.
    static void Choose(TForm1& form, const char* reader) {
        int index = form.CbDev->findText(QString::fromUtf8(reader));
        ASSERT_GE(index, 0) << reader;
        form.CbDev->setCurrentIndex(index);
        emit form.CbDev->activated(index);
    }

    static bool Evaluated(const TForm1& form, TNkiState state) {
        return form.timerActive && form.nkiState == state;
    }

    // Declared first, so that the window and the tokens go before the service.
    bench::Pcscd pcscd;
};

TEST_F(DeviceListTest, ListsTheReadersInOrderAndPreselectsTheOneHoldingACard) {
    StartService(bench::kReadersOne);
    bench::TokenSim token(kReaderA1.port, "kt521");
    ASSERT_TRUE(bench::WaitForCard(kReaderA1.name, true));

    auto form = ShowForm();
    EXPECT_EQ(Items(*form), Names({kReaderA0.name, kReaderA1.name}));
    EXPECT_EQ(form->CbDev->currentText(), kReaderA1.name);

    ASSERT_TRUE(WaitUntil([&] { return Evaluated(*form, nsActive); }));
    EXPECT_EQ(form->nkiSubtype, 521);
    EXPECT_EQ(form->ReaderName, kReaderA1.name);
    EXPECT_TRUE(form->BtInit->isEnabled());
    EXPECT_EQ(form->LabelState->text(), "KT-521");
}

TEST_F(DeviceListTest, FollowsInsertionAndRemovalInTheSelectedReader) {
    StartService(bench::kReadersOne);
    bench::TokenSim token(kReaderA0.port, "kt521", /*inserted=*/false);
    auto form = ShowForm();
    ASSERT_TRUE(WaitUntil([&] { return Evaluated(*form, nsAbsent); }));
    EXPECT_EQ(form->CbDev->currentText(), kReaderA0.name);
    EXPECT_FALSE(form->BtInit->isEnabled());
    EXPECT_EQ(form->LabelState->text(), "<носій не підключений>");

    token.Insert();
    ASSERT_TRUE(bench::WaitForCard(kReaderA0.name, true));
    ASSERT_TRUE(WaitUntil([&] { return form->nkiState == nsActive; }));
    EXPECT_EQ(form->nkiSubtype, 521);
    EXPECT_TRUE(form->BtInit->isEnabled());

    token.Remove();
    ASSERT_TRUE(bench::WaitForCard(kReaderA0.name, false));
    ASSERT_TRUE(WaitUntil([&] { return form->nkiState == nsAbsent; }));
    EXPECT_FALSE(form->BtInit->isEnabled());
    EXPECT_EQ(form->nkiSubtype, 521) << "the model recognized last is kept";
}

TEST_F(DeviceListTest, ChoosingAReaderEvaluatesItsCard) {
    StartService(bench::kReadersOne);
    bench::TokenSim kt522(kReaderA0.port, "kt522");
    bench::TokenSim unknown(kReaderA1.port, "3B 02 14 50");
    ASSERT_TRUE(bench::WaitForCard(kReaderA0.name, true));
    ASSERT_TRUE(bench::WaitForCard(kReaderA1.name, true));
    auto form = ShowForm();
    ASSERT_TRUE(WaitUntil([&] { return Evaluated(*form, nsActive); }));
    EXPECT_EQ(form->nkiSubtype, 522);
    EXPECT_EQ(form->LabelState->text(), "KT-522");

    Choose(*form, kReaderA1.name);
    EXPECT_EQ(form->nkiState, nsUnknown);
    EXPECT_EQ(form->nkiSubtype, 522);
    EXPECT_FALSE(form->BtInit->isEnabled());
    EXPECT_EQ(form->LabelState->text(), "<носій не визначений>");
    EXPECT_EQ(form->timerReader, kReaderA1.name);
}

TEST_F(DeviceListTest, ComesUpWithoutTheServiceAndListsReadersWhenItStarts) {
    auto form = ShowForm();
    ASSERT_TRUE(WaitUntil([&] { return Evaluated(*form, nsAbsent); }));
    EXPECT_EQ(form->CbDev->count(), 0);
    EXPECT_FALSE(form->BtInit->isEnabled());

    StartService(bench::kReadersOne);
    ASSERT_TRUE(WaitUntil([&] { return form->CbDev->count() == 2; }));
    EXPECT_EQ(Items(*form), Names({kReaderA0.name, kReaderA1.name}));
}

TEST_F(DeviceListTest, RestartWithMoreReadersRefillsTheListAndKeepsTheSelection) {
    StartService(bench::kReadersOne);
    auto form = ShowForm();
    ASSERT_TRUE(WaitUntil([&] { return Evaluated(*form, nsAbsent); }));
    Choose(*form, kReaderA1.name);

    StartService(bench::kReadersTwo);
    ASSERT_TRUE(WaitUntil([&] { return form->CbDev->count() == 4; }));
    EXPECT_EQ(Items(*form), QStringList(Names({kReaderA0.name, kReaderA1.name})) +
                                Names({kReaderB0.name, bench::kReaderB1.name}));
    EXPECT_EQ(form->CbDev->currentText(), kReaderA1.name);
    EXPECT_EQ(form->ReaderName, kReaderA1.name);
}

TEST_F(DeviceListTest, RestartWithoutTheSelectedReaderLosesIt) {
    StartService(bench::kReadersTwo);
    bench::TokenSim token(kReaderB0.port, "kt521");
    ASSERT_TRUE(bench::WaitForCard(kReaderB0.name, true));
    auto form = ShowForm();
    ASSERT_TRUE(WaitUntil([&] { return Evaluated(*form, nsActive); }));
    ASSERT_EQ(form->CbDev->currentText(), kReaderB0.name);

    StartService(bench::kReadersOne);
    ASSERT_TRUE(WaitUntil([&] { return form->CbDev->count() == 2; }));
    EXPECT_EQ(form->CbDev->currentIndex(), -1);
    EXPECT_EQ(form->nkiState, nsAbsent);
    // The next poll finds no card in the vanished reader and evaluates again.
    ASSERT_TRUE(WaitUntil([&] { return !form->BtInit->isEnabled(); }));
    EXPECT_EQ(form->nkiState, nsAbsent);
}

}  // namespace
