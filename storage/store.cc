/*
 * Store and Cursor are thin front ends: every call goes to a StoreImpl, which holds all state
 * (header, page cache, access and commit flags). The file constructor builds an impl over the file
 * in the given sharing class; the default constructor builds an in-memory impl with exclusive
 * sharing and no file. The multi-store commit calls unwrap each Store to its impl and pass the
 * list to StoreImpl's static routines. A Cursor keeps a raw pointer to its store's impl, so it
 * must not outlive that Store.
 */
#include "storage/store.h"

#include "storage/errors.h"
#include "storage/store_impl.h"

namespace kel {

Store::Store(std::unique_ptr<platform::File> file, SharingClass sharing)
    : impl_(std::make_unique<StoreImpl>(std::move(file), sharing, false)) {}

// No file, kExclusive and the in-memory flag: the impl then gives its lock area no file and starts
// in write state.
Store::Store() : impl_(std::make_unique<StoreImpl>(nullptr, SharingClass::kExclusive, true)) {}

// Defaulted here, where StoreImpl is a complete type, so that the unique_ptr can destroy it.
Store::~Store() = default;

bool Store::in_memory() const { return impl_->in_memory_; }
BlockFile& Store::io() { return *impl_->io_; }
LockArea& Store::lock_area() { return *impl_->locks_; }
SharingClass Store::sharing() const { return impl_->sharing_; }

int Store::BeginAccess() { return impl_->BeginAccess(); }
int Store::TryBeginWriteAccess() { return impl_->TryBeginWriteAccess(); }
void Store::EndAccess() { impl_->EndAccess(); }
bool Store::access_open() const { return impl_->access_open_; }
bool Store::read_state() const { return impl_->read_state_; }
int Store::EnterWriteState() { return impl_->EnterWriteState(); }
int Store::EndOperation() { return impl_->EndOperation(); }

const Header& Store::header() const { return impl_->header_; }
uint32_t Store::last_number() const { return impl_->header_.last_number; }
void Store::SetLastNumber(uint32_t value) { impl_->SetLastNumber(value); }

RecordPtr Store::FindExact(std::string_view key) { return impl_->FindExact(key); }
RecordPtr Store::FindNext(std::string_view key) { return impl_->FindNext(key); }
RecordPtr Store::FindPrevious(std::string_view key) { return impl_->FindPrevious(key); }
uint64_t Store::Scan(std::string_view from, const ScanVisitor& visit) { return impl_->Scan(from, visit); }
// The sentinel holds the empty key and is never answered, so the next key after "" is the first
// real record.
RecordPtr Store::First() { return impl_->FindNext(std::string_view()); }
RecordPtr Store::Last() { return impl_->Last(); }
void Store::Insert(RecordPtr record) { impl_->Insert(std::move(record)); }
void Store::Delete(const RecordPtr& found) { impl_->Delete(found); }
RecordPtr Store::ReplaceData(const RecordPtr& found, std::string_view data) {
  return impl_->ReplaceData(found, data);
}

int Store::Commit() { return impl_->Commit(); }
int Store::CommitPhase0() { return impl_->CommitPhase0(); }
int Store::CommitPhase1() { return impl_->CommitPhase1(); }
int Store::AbandonLog() { return impl_->AbandonLog(); }
void Store::Discard() { impl_->Discard(); }
int Store::Truncate() { return impl_->Truncate(); }
int Store::Close() { return impl_->Close(); }

bool Store::has_uncommitted_changes() const { return impl_->uncommitted_; }
size_t Store::modified_page_count() const { return impl_->modified_count_; }
bool Store::enlisted() const { return impl_->enlisted_; }
// A new enlistment starts with a clean lost flag, so a loss from an earlier transaction does not
// block the next one.
void Store::set_enlisted(bool enlisted) {
  impl_->enlisted_ = enlisted;
  impl_->enlisted_lost_ = false;
}
bool Store::log_may_be_pending() const { return impl_->log_maybe_pointed_; }
// A null `last` stays a null impl pointer, so StoreImpl sees whether a last store was given.
std::vector<int> Store::CommitPhase0Together(const std::vector<Store*>& stores, std::exception_ptr* failure,
                                             Store* last, int* last_rc, const std::function<void()>& before_last) {
  std::vector<StoreImpl*> impls;
  for (Store* s : stores) impls.push_back(s->impl_.get());
  return StoreImpl::CommitPhase0Together(impls, failure, last ? last->impl_.get() : nullptr, last_rc, before_last);
}
void Store::CommitPhase1Together(const std::vector<Store*>& stores) {
  std::vector<StoreImpl*> impls;
  for (Store* s : stores) impls.push_back(s->impl_.get());
  StoreImpl::CommitPhase1Together(impls);
}
// Phase 0 raises change_count before it writes the log's header, so the log carries this value: a
// count of 41 gives a stamp of 42.
uint32_t Store::next_commit_stamp() const { return impl_->header_.change_count + 1; }
bool Store::commit_undecided() const { return impl_->undecided_error_ != 0; }
Store::LogDecision Store::last_log_decision() const { return impl_->last_log_decision_; }
// Read and clear: each deferred phase 1 error is reported only once.
int Store::TakeDeferredError() {
  int e = impl_->deferred_error_;
  impl_->deferred_error_ = 0;
  return e;
}
bool Store::enlisted_changes_lost() const { return impl_->enlisted_lost_; }
void Store::SetRecoveryCheck(RecoveryCheck check) { impl_->recovery_check_ = std::move(check); }

Store::Stats Store::stats() const {
  Stats s;
  s.cached_pages = impl_->cached_count();
  s.clean_pages = impl_->clean_count_;
  s.modified_pages = impl_->modified_count_;
  s.page_reads = impl_->page_reads_;
  return s;
}

uint64_t Store::CheckTree() { return impl_->CheckTree(); }

Cursor::Cursor(Store& store) : store_(store.impl_.get()) {}
// Only an attached cursor is known to its page; a detached one holds just its key copy and has
// nothing to release.
Cursor::~Cursor() {
  if (page_) store_->CursorRelease(this);
}
void Cursor::Set(RecordPtr record, bool insert) { store_->CursorSet(this, std::move(record), insert); }
void Cursor::SetKey(std::string_view key) { store_->CursorSetKey(this, key); }
RecordPtr Cursor::Current() { return store_->CursorCurrent(this); }
void Cursor::DeleteCurrent() { store_->CursorDeleteCurrent(this); }
void Cursor::InsertAfter(RecordPtr record) { store_->CursorInsertAfter(this, std::move(record)); }
void Cursor::InsertAfter(std::string_view key, std::string_view data) { store_->CursorInsertAfter(this, key, data); }

}  // namespace kel
