// The window and ktinit-cli given the same entries send a token the same
// script: on the scripted PC/SC service, the window's run (button, confirmation)
// and the command line's `init` are recorded command by command and compared.
// The command line reads the serial number first, in the same transaction;
// nothing else may differ. Commands carry codes: a difference is shown by its
// position and header only.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "DialogsTestAccess.h"
#include "FakeJournal.h"
#include "FakePCSC.h"
#include "InitCommand.h"
#include "MainDi.h"
#include "ModalAnswer.h"
#include "TForm1TestAccess.h"
#include "TokenAtrs.h"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

constexpr char kReader[] = "Token 00";
// Test values only; never printed.
constexpr char kPassword[] = "27182818";
constexpr char kPin[] = "5a7b1c9d";

constexpr DWORD kPresent = SCARD_STATE_PRESENT;
constexpr DWORD kStatusPresent = SCARD_PRESENT | SCARD_POWERED | SCARD_SPECIFIC;

// A healthy carrier's answer to the script's command at 1-based `position`
// (the probe, the KT-522 marker file, the counters); 90 00 to the rest.
Bytes HealthyAnswer(bool kt522, int position) {
    if (kt522 && position == 3) {
        return {0x62, 0x0E, 0x80, 0x02, 0x00, 0x20, 0x86, 0x08, 0x40,
                0x40, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x90, 0x00};
    }
    if (!kt522 && position == 3) {
        return {0x77, 0x90, 0x00};
    }
    if (position == (kt522 ? 5 : 19)) {
        return {0x34, 0x12, 0xFF, 0xFF, 0x90, 0x00};
    }
    return {0x90, 0x00};
}

// A reader holding the token, ready for one run's connection and its check.
void PrepareToken(FakePCSC& fake, bool kt522, bool withSerial) {
    const Bytes& atr = kt522 ? kAtr522 : kAtr521;
    fake.SetReader(kReader, kPresent, atr);
    fake.QueueStatus(SCARD_S_SUCCESS, kStatusPresent, SCARD_PROTOCOL_T1, atr);
    fake.QueueStatus(SCARD_S_SUCCESS, kStatusPresent, SCARD_PROTOCOL_T1, atr);
    if (withSerial) {
        fake.QueueTransmit(SCARD_S_SUCCESS, {1, 2, 3, 4, 5, 6, 7, 8, 0x90, 0x00});
    }
    for (int position = 1; position <= 30; ++position) {
        fake.QueueTransmit(SCARD_S_SUCCESS, HealthyAnswer(kt522, position));
    }
}

struct Scenario {
    const char* name;
    bool kt522;
    int pinTries;
    bool unblockCode;  // the window's switch on, the code it draws given to the CLI
    bool adminKey;
    const char* label;
};

void PrintTo(const Scenario& s, std::ostream* os) {
    *os << s.name;
}

class SameScriptTest : public testing::TestWithParam<Scenario> {
  protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "ktinit-same-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        dir = pattern;
        WriteFile("pin", kPin);
        WriteFile("password", kPassword);
        std::string key;
        for (int i = 0; i < 16; ++i) {
            key += static_cast<char>(0xC0 + i);
        }
        WriteFile("key", key);
    }
    void TearDown() override {
        ::unsetenv("KTINIT_CARD_PASSWORD");
        fs::remove_all(dir);
    }

    void WriteFile(const std::string& name, const std::string& content) const {
        std::ofstream(dir / name, std::ios::binary) << content;
    }

    // The window's run for the scenario: the commands it sent, and the
    // unblock code it drew (empty when none).
    std::vector<std::string> WindowRun(const Scenario& s, std::string& drawnCode) {
        FakePCSC fake;
        PrepareToken(fake, s.kt522, false);
        ::setenv("KTINIT_CARD_PASSWORD", kPassword, 1);
        TForm1::Settings settings;
        settings.api = &fake;
        settings.watchReaders = false;
        settings.useCommandLine = false;
        THelpDlg help;
        TConfirm1Dlg confirm;
        TForm1 form(settings);
        const TForm1TestAccess view(form);
        form.SetDialogs(&help, &confirm, nullptr);
        QStringList params{QStringLiteral("-t%1").arg(s.pinTries)};
        if (s.adminKey) {
            params << QStringLiteral("-cr:") + QString::fromStdString((dir / "key").string());
        }
        form.SetParameters(params);
        QStringList messages;
        form.SetMessageSink([&](TForm1::MessageKind, const QString& text) { messages << text; });
        form.show();
        EXPECT_TRUE(QTest::qWaitFor([&] { return view.nkiState() == nsActive; }));
        QTest::mouseClick(view.EdPIN(), Qt::LeftButton);  // clears the placeholder
        view.EdPIN()->setText(QString::fromLatin1(kPin));
        if (s.unblockCode) {
            QTest::mouseClick(view.CbUsePuk(), Qt::LeftButton);
            drawnCode = view.EdPUK()->text().toStdString();
        }
        view.EdUserInfo()->setText(QString::fromUtf8(s.label));
        ModalAnswers answers;
        answers.Next<TConfirm1Dlg>([](TConfirm1Dlg* dialog) {
            QTest::mouseClick(TConfirm1DlgTestAccess(*dialog).OKBtn(), Qt::LeftButton);
        });
        form.Emission1Click();
        EXPECT_TRUE(messages.isEmpty()) << messages.join('|').toStdString();
        return fake.SentApdus();
    }

    // ktinit-cli init with the same entries, on the same kind of token.
    std::vector<std::string> CliRun(const Scenario& s, const std::string& drawnCode) {
        FakePCSC fake;
        PrepareToken(fake, s.kt522, true);
        InitOptions options;
        options.readers = {kReader};
        options.pin = "file:" + (dir / "pin").string();
        options.cardPassword = "file:" + (dir / "password").string();
        options.pinTries = s.pinTries;
        if (s.unblockCode) {
            WriteFile("code", drawnCode);
            options.unblockCode = "file:" + (dir / "code").string();
        }
        if (s.adminKey) {
            options.adminKeyFile = (dir / "key").string();
        }
        options.label = s.label;
        options.yes = true;
        options.json = true;
        // The record goes to standard output; it holds no code that was given.
        FakeJournal journal;
        EXPECT_EQ(RunInit(options, {}, fake, journal), 0);
        EXPECT_EQ(journal.entries.size(), 1u) << "one journal entry per token";
        return fake.SentApdus();
    }

    fs::path dir;
};

TEST_P(SameScriptTest, BothFrontEndsSendTheSameCommands) {
    const Scenario& s = GetParam();
    std::string drawnCode;
    const std::vector<std::string> window = WindowRun(s, drawnCode);
    ASSERT_EQ(drawnCode.empty(), !s.unblockCode);
    const std::vector<std::string> cli = CliRun(s, drawnCode);

    ASSERT_FALSE(window.empty());
    ASSERT_FALSE(cli.empty());
    EXPECT_EQ(cli.front(), "80 F6 00 00 08") << "the serial number comes first";
    ASSERT_EQ(cli.size(), window.size() + 1);
    for (std::size_t i = 0; i < window.size(); ++i) {
        // "80 F4 01 05" and the like: the header, no code byte.
        EXPECT_TRUE(cli[i + 1] == window[i])
            << "command " << i + 1 << " differs: " << window[i].substr(0, 11) << " / "
            << cli[i + 1].substr(0, 11);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Scenarios, SameScriptTest,
    testing::Values(
        Scenario{"Kt522WithoutUnblockCode", true, 7, false, false, "KT521 Signature Device"},
        Scenario{"Kt521WithADrawnUnblockCode", false, 5, true, false, "Відділ кадрів 7"},
        Scenario{"Kt522WithAnAdministrativeKey", true, 14, false, true, "Admin"},
        Scenario{"Kt521WithAnAdministrativeKey", false, 2, false, true, "Адмін"}),
    [](const testing::TestParamInfo<Scenario>& info) { return info.param.name; });

}  // namespace
