#pragma once

#include <cstddef>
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
  // Called by the field at `index` when it is read while showing a record
  // whose column was not fetched (Field::show with loaded false); the data
  // set fetches the column and shows it before returning. Data sets that
  // always fetch every column never receive the call.
  virtual void fieldNeeded(std::size_t index) const { static_cast<void>(index); }
  // Called by the database when it is about to drop its connection
  // (Database::disconnect): the data set closes and lets go of whatever it
  // prepared on that connection.
  virtual void releaseDatabase() = 0;
};

}  // namespace engine
