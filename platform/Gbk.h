// GBK (code page 936) <-> UTF-8 conversion.
#pragma once

#include <string>
#include <string_view>

// Converts GBK bytes to UTF-8. Invalid or truncated sequences never vanish:
//   - a byte below 0x80 is itself;
//   - 0x80 is the euro sign U+20AC (as code page 936 has it);
//   - a lead byte 0x81..0xFE followed by a trail byte 0x40..0x7E or 0x80..0xFE forms one
//     two-byte character; a pair that no character is assigned to becomes one U+FFFD;
//   - a lead byte followed by anything else (or by nothing: the input ends) becomes one
//     U+FFFD, and the byte after it is read again from the start;
//   - 0xFF becomes U+FFFD.
// So every invalid unit yields exactly one U+FFFD and never swallows a valid character
// after it. Thread-safe (the table is built once, behind std::call_once).
std::string GbkToUtf8(std::string_view gbk);

// Converts UTF-8 to GBK. Characters GBK cannot hold, and malformed UTF-8 bytes, become '?'
// (the default character Windows uses for this conversion).
std::string Utf8ToGbk(std::string_view utf8);
