// The unit tests compare the program's texts with their Ukrainian forms, as
// the program says them under a Ukrainian locale: the language is set so
// before any test runs.
#include "Translation.h"

namespace {

const bool kUkrainian = [] {
    SetLanguage(Language::Ukrainian);
    return true;
}();

}  // namespace
