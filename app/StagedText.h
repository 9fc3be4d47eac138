#pragma once
// A field's text as the card layer takes it (UTF-8), for the moment it is
// staged: the run hands the PIN and the unblock code over through it, and the
// copy is wiped when it goes.

#include <QByteArray>
#include <QString>
#include <cstddef>
#include <string>

#include "Wipe.h"

class StagedText {
  public:
    explicit StagedText(const QString& text) {
        // Converted through a buffer of our own, so that it can be wiped.
        QByteArray utf8 = text.toUtf8();
        bytes.assign(utf8.constData(), static_cast<std::size_t>(utf8.size()));
        SecureWipe(utf8.data(), static_cast<std::size_t>(utf8.size()));
    }
    ~StagedText() { SecureWipe(bytes); }
    StagedText(const StagedText&) = delete;
    StagedText& operator=(const StagedText&) = delete;
    const std::string& get() const { return bytes; }

  private:
    std::string bytes;
};
