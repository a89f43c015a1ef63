// The validator file beside a download (T.at.validator): for each mirror the
// ETag or Last-Modified its first answer carried, so that a later run can
// tell whether the file on that mirror is still the one the data file holds.
//
// Text, one mirror a line: "<url>\t<validator>\n", after a first line
// "orvane-validators 1\n". URLs and validators never hold tabs or line ends
// (such pairs are left out).
#pragma once

#include <map>
#include <string>

using MirrorValidators = std::map<std::string, std::string>;  // url -> validator

// Replaces the file atomically; false when it cannot be written.
bool StoreValidators(const std::string& path, const MirrorValidators& validators);
// The text StoreValidators writes.
std::string ValidatorText(const MirrorValidators& validators);
// False when the file is missing, damaged or a link.
bool LoadValidators(const std::string& path, MirrorValidators& validators);
// LoadValidators' reading of the file's text; false when it is damaged.
bool ParseValidators(const std::string& text, MirrorValidators& validators);
