// The change history: every add, change and delete the table handles make
// is written into the table ISTORIA ("ISTORIA.KST" beside the seven tables,
// created when missing) in the same transaction as the change itself, so a
// change is stored with its history or not at all.
//
// One history record per field of a change that differs (a list pages and
// exports it as it stands, one line per field):
//   IST:NUM      the record's number, one after the last (unique)
//   IST:CHANGE   the number of the first record of its change: the fields of
//                one change share it
//   IST:DATE, IST:TIME   when (local time of the station; the time as
//                "hh:mm:ss")
//   IST:STATION  the station's host name
//   IST:USER     the login name
//   IST:TABLE    the table's label ("KLIENT")
//   IST:RECNUM   the record's number (its NUM field)
//   IST:ACTION   "Д" added, "И" changed, "У" deleted
//   IST:FIELD    the field's label ("KLI:ADRESU")
//   IST:OLD, IST:NEW   the field's value before and after, as text (strings
//                as stored, numbers and dates in their plain text form);
//                an add has no old values, a delete no new ones
// An add records its fields that are not blank, a delete the fields the
// record held that were not blank, a change the fields whose value differs
// (a rewrite that changes nothing records nothing). The NUM field is never
// blank, so every add and delete has at least one record.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "app/dictionary/table_store.h"
#include "app/dictionary/tables.h"

namespace kel::dict {

enum class ChangeAction { kAdd, kChange, kDelete };

// One change of one record, as the handles made it.
struct Change {
  TableId table = TableId::kGorod;
  ChangeAction action = ChangeAction::kChange;
  RecordImage before;  // empty for an add
  RecordImage after;   // empty for a delete
};

// Who and when (code page 1251, as stored).
struct HistoryStamp {
  uint32_t date = 0;  // a DATE value
  std::string time;   // "hh:mm:ss"
  std::string station;
  std::string user;
};
// This station and user, now.
HistoryStamp StampNow();

// The stored letter of an action ("Д", "И", "У" in code page 1251), and its
// word for people ("Добавление", ..., UTF-8).
char ActionLetter(ChangeAction action);
std::string ActionWord(char letter);

// The history records of `changes`, numbered from `first_number`; the
// records of one change share the number of its first.
std::vector<RecordImage> HistoryRecords(const std::vector<Change>& changes, const HistoryStamp& stamp,
                                        int64_t first_number);

// Adds the history records of `changes` to the open history table, numbered
// after its last record (numbered again when another station took the
// numbers first). 0 or the store's answer; inside the caller's transaction,
// so a failure leaves the caller to roll the change back.
int WriteHistory(StoredTable* history, const std::vector<Change>& changes, const HistoryStamp& stamp);

// The record number (NUM field) of a record image of a table.
int64_t RecordNumber(TableId table, const uint8_t* record);

}  // namespace kel::dict
