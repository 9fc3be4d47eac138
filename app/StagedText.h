#pragma once
// A field's text as the card layer takes it (UTF-8), for the moment it is
// staged: the run hands the PIN and the unblock code over through it, and the
// copy is wiped when it goes.

#include <QString>
#include <string>

#include "Wipe.h"

class StagedText {
  public:
    explicit StagedText(const QString& text) : bytes(text.toStdString()) {}
    ~StagedText() { SecureWipe(bytes); }
    StagedText(const StagedText&) = delete;
    StagedText& operator=(const StagedText&) = delete;
    const std::string& get() const { return bytes; }

  private:
    std::string bytes;
};
