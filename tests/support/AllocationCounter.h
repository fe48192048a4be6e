#pragma once
// Counts every allocation made through the global operator new of the program that links
// AllocationCounter.cpp.

namespace velmar_test
{

long AllocationCount();

}  // namespace velmar_test
