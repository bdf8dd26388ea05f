// The process helpers of the storage tests, for the window tests that need
// real separate processes.
#include "storage/support/process.cc"
