/*
 * Holds ReadKeyFile to its contract: a file of exactly 16 bytes becomes the key, other lengths and
 * a directory are a wrong format, and an absent file is not found. The tests write their files
 * into the fixture's temporary directory and read them back. Where reading is refused, the key
 * passed in must come back unchanged.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "KeyFile.h"

namespace {

class KeyFileTest : public testing::Test {
  protected:
    // The QFile closes on return, so the bytes are written out before ReadKeyFile opens the path.
    QString Write(const QString& name, const QByteArray& bytes) {
        QString path = dir.filePath(name);
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
        return path;
    }
    QTemporaryDir dir;
    // No two bytes are equal and none is 0, so clearing or partly overwriting the key shows in a
    // comparison.
    const CrKey untouched = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
};

TEST_F(KeyFileTest, SixteenBytesAreTheKeyInFileOrder) {
    QByteArray bytes;
    for (int i = 0; i < 16; ++i) {
        bytes.append(static_cast<char>(0xF0 + i));
    }
    CrKey key = untouched;
    ASSERT_EQ(ReadKeyFile(Write("key16", bytes), key), KeyFileResult::Loaded);
    for (int i = 0; i < 16; ++i) {
        EXPECT_EQ(key[i], 0xF0 + i);
    }
}

TEST_F(KeyFileTest, OtherLengthsAreAWrongFormatAndLeaveTheKey) {
    for (int size : {0, 15, 17, 32, 33, 4096}) {
        CrKey key = untouched;
        EXPECT_EQ(ReadKeyFile(Write(QString("key%1").arg(size), QByteArray(size, 'k')), key),
                  KeyFileResult::WrongFormat)
            << size << " bytes";
        EXPECT_EQ(key, untouched);
    }
}

TEST_F(KeyFileTest, MissingFileIsNotFound) {
    CrKey key = untouched;
    EXPECT_EQ(ReadKeyFile(dir.filePath("absent"), key), KeyFileResult::NotFound);
    EXPECT_EQ(ReadKeyFile(QString(), key), KeyFileResult::NotFound);
    EXPECT_EQ(key, untouched);
}

TEST_F(KeyFileTest, DirectoryCannotBeReadAndIsAWrongFormat) {
    CrKey key = untouched;
    EXPECT_EQ(ReadKeyFile(dir.path(), key), KeyFileResult::WrongFormat);
    EXPECT_EQ(key, untouched);
}

TEST_F(KeyFileTest, NameWithBlanksAndCyrillicLetters) {
    CrKey key{};
    EXPECT_EQ(ReadKeyFile(Write("ключ адміна.bin", QByteArray(16, 'a')), key),
              KeyFileResult::Loaded);
    EXPECT_EQ(key[0], 'a');
}

}  // namespace
