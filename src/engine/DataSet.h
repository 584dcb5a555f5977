#pragma once

#include <string>

namespace engine {

// What a cursor or a query is doing. Fields may be set only while
// Inserting (after append) or Editing (after edit).
enum class DataSetState { Inactive, Browse, Edit, Insert };

// The common face of Table and Query that their fields rely on.
class DataSet {
 public:
  virtual ~DataSet() = default;
  // The component's name used in messages ("TBrCupomMestre").
  virtual const std::string& name() const = 0;
  virtual DataSetState state() const = 0;
  bool active() const { return state() != DataSetState::Inactive; }
  // True iff the data set stands on a record (an open, non-empty result,
  // not past its end, or a row being appended).
  virtual bool hasCurrentRecord() const = 0;
};

}  // namespace engine
