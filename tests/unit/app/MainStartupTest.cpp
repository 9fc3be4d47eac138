// Command-line handling of the main window, on the scripted PC/SC (no readers)
// and without a display.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QFile>
#include <QLineEdit>
#include <QTemporaryDir>

#include "FakePCSC.h"
#include "MainDi.h"
#include "TForm1TestAccess.h"

namespace {

// Builds main windows on the scripted service and records their messages. The windows get a
// pointer to `fake` and a sink that captures the fixture, so they must not outlive it; the tests
// keep them in local variables, which go first.
class MainStartupTest : public testing::Test {
  protected:
    // The process's own command line is switched off and `params` takes its place. A test calls
    // ParseOptions or FormShow afterwards, when the sink is already in place to catch the
    // messages.
    std::unique_ptr<TForm1> MakeForm(const QStringList& params) {
        TForm1::Settings settings;
        settings.api = &fake;
        settings.watchReaders = false;
        settings.useCommandLine = false;
        auto form = std::make_unique<TForm1>(settings);
        form->SetParameters(params);
        form->SetMessageSink([this](TForm1::MessageKind kind, const QString& text) {
            messages.push_back({kind, text});
        });
        return form;
    }

    // The size is part of the name, so files of different sizes can stand side by side:
    // KeyFile(15) gives key15.bin, fifteen bytes of 0x5A.
    QString KeyFile(int size) {
        QString path = dir.filePath(QString("key%1.bin").arg(size));
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(QByteArray(size, '\x5A'));
        return path;
    }

    FakePCSC fake;
    std::vector<std::pair<TForm1::MessageKind, QString>> messages;
    QTemporaryDir dir;
};

const QString kUsageFirstLine = "Прапорці і параметри:";
const QString kAdminFirstLine = "Програма будет запущена в адміністративному режимі:";

struct OptionCase {
    QStringList params;
    int tries;
    bool admin;
    bool close;
    QStringList messageStarts;  // first line of each message, in order
};

// Tries from 2 to 14 are taken, in decimal or as hex with $ or 0x: $0E is 14. A value such as 5x
// or 258 keeps 7, shows the usage and closes. An empty value or -T5 counts as no option and keeps
// 7 silently. Help wins over the rest, so -h with -admin leaves admin mode off, whereas a bad -t
// does not: -admin with -t1 shows both texts, sets admin mode and still closes.
TEST_F(MainStartupTest, OptionsTable) {
    const OptionCase cases[] = {
        {{}, 7, false, false, {}},
        {{"/?"}, 7, false, true, {kUsageFirstLine}},
        {{"-H"}, 7, false, true, {kUsageFirstLine}},
        {{"-h", "-admin"}, 7, false, true, {kUsageFirstLine}},
        {{"-?", "-admin", "-t5"}, 7, false, true, {kUsageFirstLine}},
        {{"-t14"}, 14, false, false, {}},
        {{"-t2"}, 2, false, false, {}},
        {{"/t$0E"}, 14, false, false, {}},
        {{"-t0x0e"}, 14, false, false, {}},
        {{"-t 9"}, 9, false, false, {}},
        {{"-t1"}, 7, false, true, {kUsageFirstLine}},
        {{"-t15"}, 7, false, true, {kUsageFirstLine}},
        {{"-t258"}, 7, false, true, {kUsageFirstLine}},  // would be 2 in a byte
        {{"-tx"}, 7, false, true, {kUsageFirstLine}},
        {{"-t5x"}, 7, false, true, {kUsageFirstLine}},
        {{"-t"}, 7, false, false, {}},
        {{"-T5"}, 7, false, false, {}},
        {{"-t5", "-t9"}, 5, false, false, {}},
        {{"t5", "x"}, 7, false, false, {}},
        {{"-ADMIN"}, 7, true, false, {kAdminFirstLine}},
        {{"-admin", "-t10"}, 10, true, false, {kAdminFirstLine}},
        {{"-admin", "-t1"}, 7, true, true, {kUsageFirstLine, kAdminFirstLine}},
    };
    for (const OptionCase& c : cases) {
        // `messages` belongs to the fixture and would otherwise carry over from the row before.
        messages.clear();
        auto form = MakeForm(c.params);
        form->ParseOptions();
        SCOPED_TRACE(c.params.join(' ').toStdString());
        const TForm1TestAccess window(*form);
        EXPECT_EQ(window.maxPinTries(), c.tries);
        EXPECT_EQ(window.modeAdmin(), c.admin);
        EXPECT_FALSE(window.modeCR());
        EXPECT_EQ(form->CloseRequested(), c.close);
        // Has to stop the test on a mismatch, since the loop below uses the same index for both
        // lists.
        ASSERT_EQ(messages.size(), static_cast<size_t>(c.messageStarts.size()));
        for (size_t i = 0; i < messages.size(); ++i) {
            EXPECT_TRUE(messages[i].second.startsWith(c.messageStarts[i]));
        }
    }
}

TEST_F(MainStartupTest, UsageTextEndsEveryLineWithCrLf) {
    auto form = MakeForm({"-?"});
    form->ParseOptions();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].second,
              "Прапорці і параметри:\r\n"
              " -admin  - не очікувати підтвердження операції користувачем\r\n"
              " -tXX   - встановити кількість спроб введення ПІН-кода, від 2 до 14\r\n"
              " -cr:keyfile  - встановити ключ для адміністративного розблокування\r\n");
}

// -admin comes before -t10 here, yet the notice shows 10, so it must be composed after the tries
// are parsed.
TEST_F(MainStartupTest, AdminNoticeEndsWithTheTries) {
    auto form = MakeForm({"-admin", "-t10"});
    form->ParseOptions();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].first, TForm1::MessageKind::Information);
    EXPECT_EQ(messages[0].second,
              "Програма будет запущена в адміністративному режимі:\r\n"
              " - очікувати підтвердження користувачем - ні\r\n"
              " - кількість спроб введення ПІН-кода     - 10\r\n");
}

TEST_F(MainStartupTest, KeyFileOfSixteenBytesLocksTheUnblockCodeSwitch) {
    const QString path = KeyFile(16);
    auto form = MakeForm({"-cr:  " + path});  // leading blanks of the value go
    form->FormShow();
    const TForm1TestAccess window(*form);
    EXPECT_TRUE(window.modeCR());
    // With a key loaded, the switch is ticked and locked, and the code field is locked with it, so
    // the operator cannot change the mode.
    EXPECT_TRUE(window.CbUsePuk()->isChecked());
    EXPECT_FALSE(window.CbUsePuk()->isEnabled());
    EXPECT_FALSE(window.EdPUK()->isEnabled());
    EXPECT_EQ(window.EdPUK()->text(), "<Адмініистративний>");
    EXPECT_FALSE(form->CloseRequested());
    EXPECT_TRUE(messages.empty());
    // The first and the last byte together show that the key was filled to its end.
    EXPECT_EQ(window.crKey16()[0], 0x5A);
    EXPECT_EQ(window.crKey16()[15], 0x5A);
}

TEST_F(MainStartupTest, BadKeyFilesShowTheirMessageAndClose) {
    // 15 and 17 bytes lie on either side of the right length. A directory exists but yields no
    // key, so it gets the format message, not the one for a missing file.
    const struct {
        QString path;
        QString message;
    } cases[] = {
        {KeyFile(15), "Файл " + dir.filePath("key15.bin") + " має неправильний формат"},
        {KeyFile(17), "Файл " + dir.filePath("key17.bin") + " має неправильний формат"},
        {dir.path(), "Файл " + dir.path() + " має неправильний формат"},
        {dir.filePath("absent.bin"), "Файл " + dir.filePath("absent.bin") + " не знайдений"},
    };
    for (const auto& c : cases) {
        messages.clear();
        auto form = MakeForm({"-cr:" + c.path});
        form->ParseOptions();
        SCOPED_TRACE(c.path.toStdString());
        const TForm1TestAccess window(*form);
        EXPECT_FALSE(window.modeCR());
        EXPECT_TRUE(form->CloseRequested());
        ASSERT_EQ(messages.size(), 1u);
        EXPECT_EQ(messages[0].first, TForm1::MessageKind::Error);
        EXPECT_EQ(messages[0].second, c.message);
        EXPECT_EQ(window.crKey16(), CrKey{});
    }
}

}  // namespace
