// Whole-file writes that never leave a half-written file behind.
#pragma once

#include <string>
#include <sys/types.h>

// Writes `data` to a temporary file beside `path` and renames it over `path`. On any
// failure the temporary file is removed and `path` is left as it was. `mode` is applied
// to the new file (before the umask is considered: it is set with fchmod).
bool WriteFileAtomically(const std::string& path, const std::string& data, mode_t mode = 0644);
