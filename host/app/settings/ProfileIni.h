// "Config.ini" access with the semantics of the classic private-profile functions: sections and
// keys matched without regard to ASCII case, values trimmed, integers read as leading decimal
// text, strings cut to 127 bytes, the file created by the first write, and every other
// section, key, comment and line kept byte for byte when a value is written. Qt-free.
#pragma once

#include <string>

namespace profile {

// Longest string a read returns: the classic 128-byte buffer less its terminator.
constexpr std::size_t kMaxString = 127;

// The value of key in section, or def when the file, the section or the key is missing.
// Cut to kMaxString bytes, never in the middle of a UTF-8 character.
std::string GetString(const char* section, const char* key, const char* def, const std::string& path);

// Leading blanks, an optional sign and decimal digits (wrapping like the classic 32-bit
// parse); text without digits reads as 0. A missing or empty value gives def.
int GetInt(const char* section, const char* key, int def, const std::string& path);

// Sets key in section to value: the key's line is replaced in place, a new key goes after
// the section's last entry, a new section at the end of the file. False when the file
// cannot be read back whole or written.
bool WriteString(const char* section, const char* key, const std::string& value, const std::string& path);

// The file beside the current directory: "<cwd>/Config.ini".
std::string ConfigPath();

} // namespace profile
