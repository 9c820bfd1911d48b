#pragma once

#include "store/BizDatabase.h"

#include <cstdint>
#include <optional>

// The size of the database the core is connected to, in bytes: its pages times its page size,
// as the engine's monitoring table MON$DATABASE gives them (the embedded engine and the server
// alike). Read in a read-only transaction of its own on the core's connection, under its
// database lock, so that the figure is that of now. None while not connected (without the
// not-connected warning: the status asks often); statement errors raise EFbError.
std::optional<std::int64_t> databaseSizeBytes(TBizDatabase& aDatabase);
