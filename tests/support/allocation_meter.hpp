#pragma once

#include <cstddef>

// Counts the heap that operator new hands out in the program that links allocation_meter.cpp,
// which replaces the global operator new and delete.
namespace kestovane::testing {

// Bytes handed out and not yet given back.
std::size_t allocated_bytes();
// The most that allocated_bytes() has been since the last reset_peak().
std::size_t peak_allocated_bytes();
void reset_peak();

}  // namespace kestovane::testing
