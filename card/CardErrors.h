#pragma once
// Error codes, status words, their texts, and the exception classes of the card
// layer.

#include <cstdint>
#include <exception>
#include <string>
#include <utility>

#include "WinPCSC.h"

// --- Error codes (ErrorCode) and status words (CardStatus) -------------------------

// The card answered fewer than 2 bytes, or fewer data bytes than the operation
// needs.
inline constexpr uint32_t kErrShortAnswer = 0x60000002;
// The card answered with SW1 other than 90; the status word tells why.
inline constexpr uint32_t kErrCardStatus = 0x60000003;
// An argument outside what the operation accepts (the system's own code for it).
inline constexpr uint32_t kErrInvalidParameter = 87;
// CardStatus when no status word came back for the last command.
inline constexpr uint16_t kNoCardStatus = 0x1111;

// A PC/SC result as the unsigned 32-bit code the card layer stores.
inline constexpr uint32_t PcscCode(LONG result) {
    return static_cast<uint32_t>(result);
}

// The text for an error code and the status word that came with it: "Ok",
// "Card blocked", "Invalid password. Attempts left - n", "Card Error XXXX", the
// platform's text for a system or PC/SC code, else "Error XXXXXXXX".
std::string CardErrorText(uint32_t code, uint16_t cardStatus);

// `value` in upper-case hex, at least `digits` digits: "6300", "80100069".
std::string Hex(uint32_t value, int digits);

// Removes one trailing line feed, then one trailing carriage return, as system
// message texts often end with a line break.
std::string WithoutTrailingLineBreak(std::string text);

// --- Exceptions ----------------------------------------------------------------

// Base of the card layer's exceptions: a message, UTF-8, never holding a code
// or key.
class Exception : public std::exception {
  public:
    explicit Exception(std::string message) : message_(std::move(message)) {}
    const char* what() const noexcept override { return message_.c_str(); }
    const std::string& Message() const noexcept { return message_; }

  private:
    std::string message_;
};

// An input/output failure. The error number is kept for the platform's own
// users of the class; the card layer leaves it 0.
class EInOutError : public Exception {
  public:
    explicit EInOutError(std::string message, int errorCode = 0)
        : Exception(std::move(message)), errorCode_(errorCode) {}
    int ErrorCode() const noexcept { return errorCode_; }

  private:
    int errorCode_;
};

// A card command failed while the object's RaiseError flag was set.
class ECardError : public EInOutError {
  public:
    explicit ECardError(std::string message) : EInOutError(std::move(message)) {}
};

// A reserved operation that this class does not provide was called.
class EAbstractError : public Exception {
  public:
    using Exception::Exception;
};
