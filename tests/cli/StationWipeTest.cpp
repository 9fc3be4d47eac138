// A station holds its request for as long as it serves: the PIN and a given
// unblock code only masked, in plain only in the copy a run stages, which is
// wiped when it goes. Every block the program holds, and every block it gives
// back to the allocator, is searched for them. Its own executable, since it
// replaces the global operator new and delete.
#include <malloc.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "FakeJournal.h"
#include "FakePCSC.h"
#include "MaskedCardPassword.h"
#include "Output.h"
#include "RecordSink.h"
#include "RunRequest.h"
#include "Station.h"
#include "TokenAtrs.h"

namespace {

// Test values only; never printed. Eight digits stay in a string's own
// buffer; eight Cyrillic letters (16 bytes) take a block of their own.
constexpr char kDigitsPin[] = "40731986";
constexpr char kLettersPin[] = "шифрпіню";
constexpr char kCode[] = "59260417";
constexpr char kPassword[] = "24681357";

// The blocks handed out and not yet given back, while `tracking`.
constexpr std::size_t kSlots = 1 << 15;
std::mutex liveMutex;
std::array<void*, kSlots> liveBlocks{};
std::size_t liveEnd = 0;  // past the last slot ever used
bool overflow = false;
std::atomic<bool> tracking{false};

std::atomic<const char*> secrets[2] = {nullptr, nullptr};
std::atomic<int> freedWithSecret{0};

bool HoldsSecret(const void* block) {
    const std::size_t size = malloc_usable_size(const_cast<void*>(block));
    const char* bytes = static_cast<const char*>(block);
    for (const std::atomic<const char*>& secret : secrets) {
        const std::string_view text = secret.load() != nullptr ? secret.load() : "";
        if (!text.empty() &&
            std::search(bytes, bytes + size, text.begin(), text.end()) != bytes + size) {
            return true;
        }
    }
    return false;
}

void Track(void* block) {
    if (!tracking.load()) {
        return;
    }
    const std::lock_guard lock(liveMutex);
    const auto free = std::find(liveBlocks.begin(), liveBlocks.begin() + liveEnd, nullptr);
    if (free != liveBlocks.begin() + liveEnd) {
        *free = block;
    } else if (liveEnd < kSlots) {
        liveBlocks[liveEnd++] = block;
    } else {
        overflow = true;
    }
}

void Untrack(void* block) {
    if (block == nullptr) {
        return;
    }
    if (tracking.load() && HoldsSecret(block)) {
        ++freedWithSecret;
    }
    const std::lock_guard lock(liveMutex);
    const auto found = std::find(liveBlocks.begin(), liveBlocks.begin() + liveEnd, block);
    if (found != liveBlocks.begin() + liveEnd) {
        *found = nullptr;
    }
}

// The blocks still held, among those handed out while tracking, that hold a
// secret.
int LiveBlocksHoldingSecret() {
    const std::lock_guard lock(liveMutex);
    return static_cast<int>(
        std::count_if(liveBlocks.begin(), liveBlocks.begin() + liveEnd,
                      [](void* block) { return block != nullptr && HoldsSecret(block); }));
}

}  // namespace

// Kept out of line: inlined into the test, a delete would be seen freeing
// with free() what new gave.
[[gnu::noinline]] void* operator new(std::size_t size) {
    if (void* block = std::malloc(size == 0 ? 1 : size)) {
        Track(block);
        return block;
    }
    throw std::bad_alloc();
}

[[gnu::noinline]] void operator delete(void* block) noexcept {
    Untrack(block);
    std::free(block);
}

[[gnu::noinline]] void operator delete(void* block, std::size_t) noexcept {
    Untrack(block);
    std::free(block);
}

namespace {

DWORD WithCard(DWORD events) {
    return (events << 16) | SCARD_STATE_PRESENT;
}

// A station over one reader whose token is there at start: it runs once on
// the scripted service (the run ends before any command reaches the card),
// then serves on until stopped. Its request is searched as it stands then.
TEST(StationWipeTest, HoldsThePinAndCodeMaskedAndWipesTheRunsCopy) {
    for (const char* pin : {kDigitsPin, kLettersPin}) {
        SCOPED_TRACE(pin == kDigitsPin ? "PIN of digits" : "PIN of letters");
        FakePCSC service;
        service.CompareReaderStates();
        service.SetReader("Reader", WithCard(1), kAtr522);
        FakeJournal journal;
        Output output({}, false);
        RecordSink sink(output, true, journal, std::nullopt);
        const MaskedCardPassword password(*CardPassword::FromText(kPassword));
        StationSettings settings;
        settings.includePresent = true;

        secrets[0] = pin;
        secrets[1] = kCode;
        freedWithSecret = 0;
        tracking = true;
        std::unique_ptr<Station> station;
        {
            RunRequest base;
            base.pin = pin;
            base.unblockCode = kCode;
            base.label = "Label";
            station = std::make_unique<Station>(settings, std::move(base), password, sink, service);
        }
        std::vector<RecordOutcome> outcomes;
        std::thread serving([&] { outcomes = station->Serve(); });
        const bool ran = service.WaitForCalls(PcscCall::Connect, 1);
        station->Stop();
        serving.join();
        ASSERT_TRUE(ran) << "no run started";
        EXPECT_EQ(outcomes.size(), 1u) << "the run's record";

        EXPECT_EQ(LiveBlocksHoldingSecret(), 0) << "the PIN or code held in plain";
        station.reset();
        tracking = false;
        EXPECT_EQ(freedWithSecret.load(), 0) << "blocks given back with the PIN or code";
        EXPECT_FALSE(overflow);
    }
}

}  // namespace
