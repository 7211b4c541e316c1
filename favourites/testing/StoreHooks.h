// For tests only: points inside the store where a test can step in, to do
// what another program could do at that moment. Each is null (nothing runs)
// unless a test sets it.
#pragma once

namespace store_testing {

// Runs at open, after the list of tables has been read and before their
// columns are.
inline void (*afterTableListRead)() = nullptr;

}  // namespace store_testing
