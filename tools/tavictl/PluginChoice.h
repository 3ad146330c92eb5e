// Loading the plug-in a command names and selecting the program given by number or name.
#pragma once

#include "CVstHost.h"

#include <string>

// Loads path and selects program (empty: program 0); prints a one-line error and returns false
// when the file does not load or the program does not exist.
bool LoadPluginWithProgram(CVstHost& host, const std::string& path, const std::string& program);

// "the plug-in failed in N blocks: ..." with what became of them, for a host with faults.
std::string DescribeFaults(const CVstHost& host);
