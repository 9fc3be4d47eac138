#pragma once

#include <cstdint>
#include <optional>
#include <random>
#include <set>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "Apdu.h"
#include "CardModel.h"
#include "CardPassword.h"
#include "CardProfiles.h"
#include "Faults.h"

namespace tokensim {

// The card operating system of both token models: files and applications, keys with try
// counters, the administrative password and the model's proprietary records, driven by
// command APDUs. CardProfiles.h describes the card-side choices.
//
// Every APDU gets an answer: fewer than 4 bytes or length bytes that disagree with the size
// 67 00; a class other than 00 and 80 (or the wrong one of them for the instruction) 6E 00;
// an unknown instruction, or a known one in a command case it does not take (e.g. SELECT
// without data), 6D 00.
class CardOs final : public CardModel {
  public:
    // What the card forgets at every reset and power-off.
    struct Session {
        // Index into the DFs; 0 is the master file.
        std::size_t df = 0;
        // Index into the current DF's files.
        std::optional<std::size_t> ef;
        bool administrative = false;
        // Keys whose code verified since the last reset.
        std::set<std::uint8_t> verified;
    };

    // A command that changed what the card keeps, in the order applied.
    struct AppliedWrite {
        // 1 for the first APDU the card processed.
        std::uint64_t apdu = 0;
        // "key 05", "file RSAD/0002", "record SG4145", "pin 05 changed", "pin 05 unblocked".
        std::string target;
        Bytes command;
    };

    // `password`: the administrative card password the card accepts; without one it accepts
    // none.
    CardOs(CardProfile profile, CardFaults faults, std::optional<CardPassword> password);

    Bytes Atr() const override { return profile_.atr; }
    Bytes Process(std::span<const std::uint8_t> command) override;
    void PowerOn() override { session_ = {}; }
    void PowerOff() override { session_ = {}; }
    void Reset() override { session_ = {}; }
    std::string StateJson() const override;

    const CardProfile& Profile() const { return profile_; }
    const CardContents& Contents() const { return profile_.contents; }
    const Session& CurrentSession() const { return session_; }
    std::uint64_t ApdusProcessed() const { return apdus_; }
    const std::vector<AppliedWrite>& Writes() const { return writes_; }

    // The two counters (4 bytes) and the 32 label bytes; nothing when the card lacks the
    // application that holds them.
    std::optional<Bytes> Counters() const;
    std::optional<Bytes> Label() const;

  private:
    using Handler = Bytes (CardOs::*)(const CommandApdu&);
    struct Instruction {
        std::uint8_t cla;
        std::uint8_t ins;
        // Bit n set: command case n (1 to 4) is taken.
        unsigned cases;
        Handler handler;
    };

    const Instruction* FindInstruction(std::uint8_t ins) const;
    Bytes Dispatch(std::span<const std::uint8_t> command);

    // Miscellaneous (CardOs.cpp).
    Bytes GetSerial(const CommandApdu& apdu);
    Bytes GetChallenge(const CommandApdu& apdu);
    Bytes ExchangeSync(const CommandApdu& apdu);
    Bytes Proprietary(const CommandApdu& apdu);
    Bytes PresentPassword(const CommandApdu& apdu);
    Bytes WriteRecord(const CommandApdu& apdu);
    Bytes RandomBytes(std::size_t count);
    // Notes the command being processed as applied to `target`.
    void RecordWrite(std::string target);

    // Files (CardOsFiles.cpp).
    Bytes Select(const CommandApdu& apdu);
    Bytes ReadBinary(const CommandApdu& apdu);
    Bytes UpdateBinary(const CommandApdu& apdu);
    // The file a READ or UPDATE BINARY addresses and the offset, or the status word why not.
    struct FileTarget {
        std::size_t ef = 0;
        std::size_t offset = 0;
    };
    std::variant<FileTarget, std::uint16_t> ResolveFile(const CommandApdu& apdu);
    bool IsCounterFile(std::size_t df, std::size_t ef) const;
    DedicatedFile& CurrentDf() { return profile_.contents.dfs[session_.df]; }

    // Keys (CardOsKeys.cpp).
    Bytes Verify(const CommandApdu& apdu);
    Bytes ChangeOrUnblock(const CommandApdu& apdu);
    Bytes KeyTryCounter(const CommandApdu& apdu);
    Bytes UpdateKey(const CommandApdu& apdu);
    // Compares a presented 8-byte code block with the key and counts the try.
    std::uint16_t CheckCode(Key& key, std::span<const std::uint8_t> block);

    CardProfile profile_;
    CardFaults faults_;
    std::optional<CardPassword> password_;
    std::vector<Instruction> instructions_;
    Session session_;
    std::uint64_t apdus_ = 0;
    std::vector<AppliedWrite> writes_;
    std::mt19937_64 random_;
    // The command being processed, for RecordWrite.
    std::span<const std::uint8_t> command_;
};

}  // namespace tokensim
