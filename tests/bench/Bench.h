#pragma once

// The hermetic PC/SC bench for integration and GUI tests: run the test program through
// hermetic.sh (ktinit_add_hermetic_test does), start a Pcscd with a reader configuration,
// put TokenSim cards into its virtual readers, wait for reader states with WaitForCard, and read
// what a card holds afterwards from its State (CardState.h). A JournalCapture reads the journal
// entries the programs under test send.
#include "BenchConfig.h"
#include "CardState.h"
#include "ChildProcess.h"
#include "JournalCapture.h"
#include "Keepers.h"
#include "Pcsc.h"
#include "Pcscd.h"
#include "TokenSim.h"
