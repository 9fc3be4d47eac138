#pragma once
// Sealing with Debian's age program: `age --encrypt --armor -r R…`, the code
// on its standard input, the armored message from its standard output. One
// message every recipient can open.

#include <string>
#include <string_view>
#include <vector>

class AgeSealer {
  public:
    // Checks the recipients with age itself, by sealing a throw-away text
    // once: raises SealError, Unavailable when age is missing, BadRecipient
    // when age refuses a recipient.
    explicit AgeSealer(std::vector<std::string> recipients);

    // The armored message. Raises SealError (SealFailed, or Unavailable when
    // age went away).
    std::string Seal(std::string_view code) const;

  private:
    std::vector<std::string> argv;
};
