// The process helpers of the storage tests, for the register tests that
// run another station as a separate process.
#include "storage/support/process.cc"
