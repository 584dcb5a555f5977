#pragma once

#include <filesystem>

#include "DemoDatabase.h"

namespace gendb {

// Writes the sample that generate() makes with `options` as Paradox tables
// into `folder`: NAME.DB per table (NAME.PX for the keyed registers), the
// text in `codePage`. The same options give the same rows as the SQLite
// sample, so that a run over the imported tables can be compared with a run
// over the generated file. Throws std::runtime_error.
Summary writeParadoxSample(const std::filesystem::path& folder, const Options& options,
                           int codePage);

}  // namespace gendb
