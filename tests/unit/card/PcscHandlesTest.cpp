// The owners of a PC/SC context and a card connection: each handle is given
// back exactly once, by whoever holds it last.

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "FakePCSC.h"
#include "PcscHandles.h"

namespace {

using Lines = std::vector<std::string>;

TEST(PcscContext, FailedEstablishmentHoldsNoneWhateverTheServiceWroteBack) {
    FakePCSC fake;
    // The call fails and still offers 77 as the handle. A Context that kept the written value
    // whatever the result would show 77 in Get and later give back a context it never owned.
    fake.QueueEstablish(SCARD_E_NO_SERVICE, 77);
    {
        pcsc::Context context(fake);
        EXPECT_EQ(context.Establish(SCARD_SCOPE_USER), SCARD_E_NO_SERVICE);
        EXPECT_FALSE(context.Held());
        EXPECT_EQ(context.Get(), 0);
    }
    // The scope above has already destroyed the object, so the missing ReleaseContext line shows
    // that a failed establishment leaves nothing to release.
    EXPECT_EQ(fake.Transcript(), Lines{"EstablishContext(scope=SCARD_SCOPE_USER)"});
}

TEST(PcscContext, EachContextIsReleasedOnceByItsLastHolder) {
    FakePCSC fake;
    {
        pcsc::Context first(fake);
        ASSERT_EQ(first.Establish(SCARD_SCOPE_USER), SCARD_S_SUCCESS);
        pcsc::Context second(std::move(first));
        EXPECT_FALSE(first.Held());
        EXPECT_EQ(second.Get(), FakePCSC::kFirstContext);

        pcsc::Context third(fake);
        ASSERT_EQ(third.Establish(SCARD_SCOPE_USER), SCARD_S_SUCCESS);
        // Context 1 has moved from first to second and third holds context 2. Clearing here drops
        // the establishments, so the transcript starts with the first release.
        fake.ClearCalls();
        // Taking over another context gives back the one held before.
        third = std::move(second);
        EXPECT_EQ(fake.Transcript(), Lines{"ReleaseContext(ctx=2)"});
        // A second establishment, too.
        third.Establish(SCARD_SCOPE_USER);
        EXPECT_EQ(third.Get(), 3);
        third.Release();
        // The repeated Release must add no line, and neither must the destructors that follow.
        third.Release();
    }
    const Lines expected = {"ReleaseContext(ctx=2)", "ReleaseContext(ctx=1)",
                            "EstablishContext(scope=SCARD_SCOPE_USER)", "ReleaseContext(ctx=3)"};
    EXPECT_EQ(fake.Transcript(), expected);
}

TEST(PcscConnection, ClosedOnceLeavingTheCardUnlessClosedOtherwise) {
    FakePCSC fake;
    {
        pcsc::Connection kept(fake, 7);
        pcsc::Connection taken(std::move(kept));
        EXPECT_FALSE(kept.Held());
        EXPECT_EQ(taken.Get(), 7);

        pcsc::Connection unpowered(fake, 8);
        unpowered.Close(SCARD_UNPOWER_CARD);
        EXPECT_FALSE(unpowered.Held());

        pcsc::Connection replaced(fake, 9);
        replaced = std::move(taken);
        EXPECT_EQ(replaced.Get(), 7);

        pcsc::Connection none(fake);
        EXPECT_FALSE(none.Held());
    }
    // Card 8 goes at the explicit Close, card 9 when the move assignment replaces it, and card 7
    // when replaced leaves the scope. The moved-from kept and taken, the closed unpowered and the
    // empty none add no line of their own.
    const Lines expected = {"Disconnect(card=8, disposition=SCARD_UNPOWER_CARD)",
                            "Disconnect(card=9, disposition=SCARD_LEAVE_CARD)",
                            "Disconnect(card=7, disposition=SCARD_LEAVE_CARD)"};
    EXPECT_EQ(fake.Transcript(), expected);
}

}  // namespace
