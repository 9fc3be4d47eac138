#pragma once
// The initialization objects: a card access object that also holds the new
// codes, the administrative key and the label staged for a carrier until its
// model's script writes them, counts the script's commands to report progress
// in percent, and writes keys.
//
// One object serves one run: create it, assign OnProgress, set
// the reader name, stage the values, set the card password, then ConnectMyCard,
// BeginExclusive, Emis, EndExclusive, and destroy it. The staged codes, the key,
// the label and the password are wiped when the object goes away.

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "CardBuffer.h"
#include "CardPassword.h"
#include "VeltraCard.h"

// Progress callback: the percentage of the script done. Its result is ignored.
using TIcProgressFunc = std::function<bool(int percent)>;

struct TFile507Info {
    uint16_t Ver = 0;
    uint16_t Flags = 0;
    int32_t RegNo = 0;
    std::array<uint8_t, 64> UserInfo{};
};

// Key identifiers on the card.
inline constexpr uint8_t kKidPin = 0x05;
inline constexpr uint8_t kKidPuk = 0x06;
inline constexpr uint8_t kKidAdminKey521 = 0x11;
inline constexpr uint8_t kKidAdminKey522 = 0x08;
inline constexpr uint8_t kKidZeroed521 = 0x09;

// KT-521 carriers.
class TVtEmis507Rdr : public TVeltraCard {
  public:
    using KeyBlock = std::array<uint8_t, 16>;
    using LabelBlock = std::array<uint8_t, 64>;

    static constexpr int kTotalCommands = 23;
    // The longest key UpdateKey can put into one command.
    static constexpr int kMaxKeyLength = 248;

    explicit TVtEmis507Rdr(pcsc::WinPCSC& api = pcsc::RealPCSC());
    // On a context its caller holds (TVeltraCard's constructor of the same form).
    TVtEmis507Rdr(pcsc::WinPCSC& api, SCARDCONTEXT heldContext);
    ~TVtEmis507Rdr() override;

    // --- Staging (each always succeeds; the last call wins) ---------------------

    // The code as an 8-byte block: its first 8 bytes, filled up with FF.
    bool SetPIN(const std::string& pin, uint8_t kfpc);
    bool SetPUK(const std::string& pin, uint8_t kfpc);
    bool SetCRKey(const KeyBlock& key16, uint8_t kfpc);
    // The label's UTF-8 bytes, filled up with 00 to 64 bytes or cut at byte 64.
    bool SetUserInfo(int32_t RegNo, const std::string& UserInfo);
    // The administrative card password for the next Emis, which wipes it after
    // use whatever the outcome.
    void SetCardPassword(const CardPassword& password);

    // --- Card work -------------------------------------------------------------

    // Writes one key: 80 F4 01 Kid (len + 2) 05 Kfpc, then the len key bytes,
    // through the counting CardCommand. The command is wiped once sent.
    bool UpdateKey(uint8_t Kid, const uint8_t* Buf, int len, uint8_t Kfpc);
    // Counts the command towards 100 % (never beyond), sends it with the
    // channel's CardCommand and reports the percentage, also for a failed
    // command. A raised ECardError passes with no report.
    bool CardCommand(const CardBuffer& InBuf, CardBuffer& OutBuf);
    // The channel's text, with texts of this model for a mute or removed card, a
    // broken link, a blocked card and an unknown card type.
    std::string ErrorStr() const;
    // Whether this object has handed a command that changes the carrier (a key,
    // file or record write) to a card connection and the card did not answer
    // that it carried out nothing (SW1 64 or 67 to 6F): a command whose answer
    // was lost may still have been carried out. One the service refused before
    // any card saw it, or sent after the exchange before it had already lost
    // its answer, reached no card. A run that fails after one may have left
    // the carrier partly initialized.
    bool WritingCommandSent() const { return FWritingCommandSent; }

    // Connects to the carrier, restarts the progress count and takes the
    // feature flags from the ATR. A failure raises ECardError with this model's
    // text while RaiseError is set.
    virtual bool ConnectMyCard();
    // The model's initialization script. Raises ECardError on the first failure
    // that matters, and before sending anything when no valid card password
    // was set.
    virtual bool Emis();

    std::array<uint8_t, 8> SerialNR{};
    TFile507Info FileInfo{};
    TIcProgressFunc OnProgress;

  protected:
    // Blocks the calling thread; the KT-522 script pauses between its stages.
    virtual void Pause(int milliseconds);

    // The password for this run, taken out of the object; raises ECardError
    // when none was set.
    CardPassword TakeCardPassword();
    // The counting CardCommand for a command that carries a secret, one buffer
    // serving as command and answer: the buffer is wiped afterwards, also when
    // it raises.
    bool CountedCommandWiped(CardBuffer& buf);
    // The counting CardCommand for a command that changes the carrier; every
    // such command of the scripts goes through it (see WritingCommandSent).
    bool WritingCommand(const CardBuffer& InBuf, CardBuffer& OutBuf);
    // Reads the two 16-bit counters (low byte first) at offset 2 of the file with
    // short identifier 2 and writes each back increased by one, modulo 65536.
    // An answer of other than 4 data bytes raises ECardError before any write.
    bool IncrementCardCounters(CardBuffer& work);
    // Writes the staged PIN (key 05), unblock code (key 06) and administrative
    // key (`adminKeyKid`, which differs between the models), in this order, each
    // with its staged try-counter byte. With RaiseError clear a failed write
    // does not stop the next one.
    void WriteStagedKeys(uint8_t adminKeyKid);

    // Staged values, read by the scripts.
    KeyBlock CardPin{};  // bytes 0 to 7 sent, the rest stays 00
    KeyBlock CardPuk{};
    KeyBlock CardCrk{};
    uint8_t CardPinKfpc = 0;
    uint8_t CardPukKfpc = 0;
    uint8_t CardCrkKfpc = 0;
    LabelBlock UserText{};
    int32_t UserRegNo = 0;
    std::string CardPswPin;
    std::string CardPswPuk;

    uint16_t CurrentFid = 0;
    int32_t TotalPgCmds = 0;
    int32_t PgCounter = 0;
    bool DstuPresent = false;
    bool DataPresent = false;

  private:
    // Counts the writing command just answered (see WritingCommandSent).
    void SettleWrite();

    std::optional<CardPassword> Password;
    bool FWritingCommandSent = false;
    bool FWriteInFlight = false;
    // Whether the last exchange ended without any answer: the card or the
    // link had gone, and a command after it reaches no card.
    bool FLinkLost = false;
};

// KT-522 carriers: another script and another progress total.
class TVtEmis522Rdr : public TVtEmis507Rdr {
  public:
    static constexpr int kTotalCommands = 12;
    static constexpr int kStagePauseMs = 200;

    using TVtEmis507Rdr::TVtEmis507Rdr;

    bool ConnectMyCard() override;
    bool Emis() override;
};
