// The lines made from a record that holds a drawn unblock code leave no copy
// of it behind: every block the program gives back to the allocator is
// searched for the code before it goes. Its own executable, since it replaces
// the global operator new and delete.
#include <malloc.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "Record.h"
#include "Wipe.h"

namespace {

// 8 digits no other part of a record holds.
constexpr char kCode[] = "73915046";
std::atomic<bool> watching{false};
std::atomic<int> freedWithCode{0};

void Inspect(void* block) {
    if (block == nullptr || !watching.load()) {
        return;
    }
    const std::size_t size = malloc_usable_size(block);
    const char* bytes = static_cast<const char*>(block);
    if (std::search(bytes, bytes + size, kCode, kCode + 8) != bytes + size) {
        ++freedWithCode;
    }
}

}  // namespace

void* operator new(std::size_t size) {
    if (void* block = std::malloc(size == 0 ? 1 : size)) {
        return block;
    }
    throw std::bad_alloc();
}

void operator delete(void* block) noexcept {
    Inspect(block);
    std::free(block);
}

void operator delete(void* block, std::size_t) noexcept {
    Inspect(block);
    std::free(block);
}

namespace {

// Reader names and error texts of many lengths: a string that grows after
// the code was written into it would free a block holding it.
TEST(RecordWipeTest, LinesWithADrawnCodeFreeNoBlockHoldingIt) {
    for (const bool json : {true, false}) {
        SCOPED_TRACE(json ? "JSON line" : "human line");
        freedWithCode = 0;
        for (std::size_t readerLength = 10; readerLength <= 60; ++readerLength) {
            for (std::size_t errorLength = 0; errorLength < 200; errorLength += 3) {
                TokenRecord record;
                record.reader = std::string(readerLength, 'R');
                record.model = 522;
                record.serial = Serial{0x05, 0x22, 0, 0, 0, 1, 2, 3};
                record.outcome = RecordOutcome::PartlyInitialized;
                if (errorLength > 0) {
                    record.error = std::string(errorLength, 'e');
                }
                record.errorCode = "80100016";
                record.pinTries = 7;
                record.label = "Label";
                record.unblockCode = kCode;
                watching = true;
                std::string line = json ? JsonLine(record) : HumanLine(record);
                SecureWipe(line);
                watching = false;
            }
        }
        EXPECT_EQ(freedWithCode.load(), 0) << "blocks freed with the code in them";
    }
}

}  // namespace
