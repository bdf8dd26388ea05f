// The process helpers of the storage tests, for the order tests that run
// other stations as separate processes.
#include "storage/support/process.cc"
