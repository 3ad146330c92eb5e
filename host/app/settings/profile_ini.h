// "Config.ini" access with the semantics of the classic private-profile functions: sections and
// keys matched without regard to ASCII case, values trimmed, integers read as leading decimal
// text, strings cut to 127 bytes, the file created by the first write, and every other
// section, key, comment and line kept byte for byte when a value is written (a UTF-8
// byte-order mark at the start is read past and kept). Qt-free.
// Only a regular file of a sane size is read (a FIFO or a device reads as unreadable); a write
// replaces the whole file at once, so a failure at any point leaves the old one whole.
#pragma once

#include <string>
#include <vector>

namespace profile {

// Longest string a read returns: the classic 128-byte buffer less its terminator.
constexpr std::size_t kMaxString = 127;
// A settings file larger than this is not one of ours: it is neither read nor rewritten.
constexpr std::size_t kMaxFileSize = 4 << 20;

// The value of key in section, or def when the file, the section or the key is missing.
// Cut to kMaxString bytes, never in the middle of a UTF-8 character.
std::string GetString(const char* section, const char* key, const char* def, const std::string& path);

// Leading blanks, an optional sign and decimal digits (wrapping like the classic 32-bit
// parse); text without digits reads as 0. A missing or empty value gives def.
int GetInt(const char* section, const char* key, int def, const std::string& path);

// Sets key in section to value: the key's line is replaced in place, a new key goes after
// the section's last entry, a new section at the end of the file. False when the file
// cannot be read back whole or written. One key: a Writer of one Set.
bool WriteString(const char* section, const char* key, const std::string& value, const std::string& path);

// Several keys written in one go. Set edits the file's text in memory (as WriteString would);
// Commit writes the whole text to a temporary file beside the file (beside a symbolic link's
// target, the link kept), flushes it to disk and renames it over the file. False when the
// file could not be read whole or written; the file is then as it was.
class Writer {
public:
    explicit Writer(std::string path);
    void Set(const char* section, const char* key, const std::string& value);
    // Drops the key's line (a key of ours that no longer means anything).
    void Remove(const char* section, const char* key);
    bool Commit();
    // Why the last Commit failed, in a few words for the user ("No space left on device").
    const std::string& Error() const { return error_; }

private:
    std::string path_;
    std::string error_;
    std::vector<std::string> lines_;
    bool endsWithNewline_ = false;
    bool crlf_ = false;
    bool bom_ = false;
    bool readable_ = false;
    bool changed_ = false;
};

// Writes bytes as the whole file at path the way Commit does (a temporary file beside it,
// flushed, renamed over it; its folder made when missing). False with why in error.
bool ReplaceFile(const std::string& path, const std::string& bytes, std::string& error);

// A settings file too large to be ours is renamed to "<path>.too-large" (replacing an older one)
// so that Tavi starts from its defaults and can save again; returns the new name, or empty when
// the file is not too large or could not be moved.
std::string SetAsideIfTooLarge(const std::string& path);

// The settings file (host/places): "<cwd>/Config.ini" for a portable Tavi,
// "$XDG_CONFIG_HOME/tavi/Config.ini" for an installed one.
std::string ConfigPath();

} // namespace profile
