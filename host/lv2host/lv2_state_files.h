// An LV2 state together with the files its plug-in saved (a sample, an impulse response), in one
// blob, so that whoever keeps the state bytes keeps the files too. A state without files stays
// plain Turtle text. With files the blob is:
//   "TAVI-LV2-STATE-FILES\n", u32 Turtle size, the Turtle, u32 file count, then per file:
//   u32 name size, the name (relative to the state's folder), u32 size, the bytes
// (u32 little-endian). Names never climb out of the folder and the whole stays under kMaxBytes,
// within what a plug-in process can carry; anything else is refused.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace lv2state {

struct File {
    std::string name; // relative to the state's folder
    std::vector<std::uint8_t> bytes;
};

constexpr std::size_t kMaxBytes = std::size_t{32} << 20;
constexpr std::uint32_t kMaxFiles = 4096;

// Whether `blob` is a state with files (not plain Turtle).
bool HasFiles(const std::vector<std::uint8_t>& blob);
// A name that stays inside its folder: relative, no "." or ".." parts, no empty parts.
bool SafeName(const std::string& name);

// The regular files under `dir` (links are not followed), by name; false when they are too many or
// too big.
bool Collect(const std::string& dir, std::vector<File>& files);
// Turtle and files in one blob; false when they are too big.
bool Pack(const std::vector<std::uint8_t>& turtle, const std::vector<File>& files, std::vector<std::uint8_t>& blob);
// The blob's Turtle and files; false for a truncated or oversized blob or an unsafe name.
bool Unpack(const std::vector<std::uint8_t>& blob, std::vector<std::uint8_t>& turtle, std::vector<File>& files);
// Writes the files under `dir`, which exists; false when one cannot be written.
bool Write(const std::string& dir, const std::vector<File>& files);

} // namespace lv2state
