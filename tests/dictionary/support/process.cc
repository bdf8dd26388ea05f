// The process helpers of the storage tests, for the dictionary tests that
// need real separate processes.
#include "storage/support/process.cc"
