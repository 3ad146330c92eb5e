// The subcommands of tavictl. Each takes its own argument vector (argv[0] is the command's
// name) and returns the process exit status.
#pragma once

int RunPluginsCommand(int argc, char** argv);
int RunRenderCommand(int argc, char** argv);
int RunBenchCommand(int argc, char** argv);
int RunDevicesCommand(int argc, char** argv);
int RunStreamCommand(int argc, char** argv);
int RunPresetsCommand(int argc, char** argv);
